'use strict';
// The pages hold what the programs last wrote, and name every source file.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const figures = require('../../scripts/figures.js');
const { EMULATED } = require('./fixtures/addons');

// The pages are the same on every platform: checked on the host only.
const options = { skip: EMULATED ? `the pages are checked on the host, not under ${EMULATED} emulation` : false };

const ROOT = path.join(__dirname, '..', '..');
const read = (file) => fs.readFileSync(path.join(ROOT, file), 'utf8');

// Each block as it stands and as the latest results render it. npm test packs
// the package, and packing writes the binary sizes while this runs: a
// mismatch is looked at again once the writer is done with both files.
async function staleBlocks() {
  const stale = [];
  for (const [program, { blocks }] of Object.entries(figures.PROGRAMS)) {
    const results = figures.readResults(program);
    for (const block of blocks) {
      const shown = figures.blockIn(read(block.page), program, block);
      const latest = results === null ? null : figures.renderBlock(program, block, results);
      if (shown === null || shown !== latest) stale.push({ program, page: block.page, shown, latest });
    }
  }
  return stale;
}

test('every block of figures in the pages holds the latest results of its program', options, async () => {
  let stale = await staleBlocks();
  for (let tries = 0; stale.length > 0 && tries < 20; tries++) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    stale = await staleBlocks();
  }
  for (const { program, page, shown, latest } of stale) {
    assert.fail(shown === null
      ? `${page} has no block for the figures of ${figures.PROGRAMS[program].command}`
      : `${page}: the figures are not the latest of ${figures.PROGRAMS[program].command} ` +
        `(docs/figures/${program}.json); run it again.\n--- shown\n${shown}\n--- latest\n${latest}`);
  }
});

test('every marker of figures in the pages belongs to a program', options, () => {
  const known = new Set(Object.entries(figures.PROGRAMS).flatMap(([program, { blocks }]) =>
    blocks.map((block) => `${block.page}: ${figures.markers(program, block).begin}`)));
  const pages = ['README.md', ...fs.readdirSync(path.join(ROOT, 'docs')).filter((f) => f.endsWith('.md'))
    .map((f) => `docs/${f}`)];
  for (const page of pages) {
    for (const [marker] of read(page).matchAll(/<!-- figures: .*?-->/g)) {
      assert.ok(known.has(`${page}: ${marker}`), `${page}: ${marker} is written by no program`);
    }
  }
});

test('a program rewrites only its blocks and keeps its results', options, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-figures-'));
  try {
    fs.mkdirSync(path.join(dir, 'docs'));
    const block = figures.PROGRAMS.sizes.blocks[0];
    const { begin, end } = figures.markers('sizes', block);
    const page = path.join(dir, block.page);
    fs.writeFileSync(page, `before\n${begin}\nold figures\n${end}\nafter $& $1\n`);
    const day = (date, size) => ({ date, sizes: { 'a.node': size } });
    figures.record('sizes', { platforms: { 'linux-x64': day('2026-01-01', 1000), 'win32-x64': day('2026-01-01', 5) } }, dir);
    // A run that builds one platform keeps the other's last sizes.
    const latest = figures.record('sizes', { platforms: { 'linux-x64': day('2026-01-02', 2000) } }, dir);
    assert.deepEqual(latest.platforms, { 'linux-x64': day('2026-01-02', 2000), 'win32-x64': day('2026-01-01', 5) });
    assert.deepEqual(figures.readResults('sizes', dir), latest);
    const text = fs.readFileSync(page, 'utf8');
    assert.equal(text, `before\n${begin}\n${figures.renderBlock('sizes', block, latest)}\n${end}\nafter $& $1\n`);
    assert.match(text, /\| linux-x64 \| 2,000 B \| 2026-01-02 \|/);
    // A page without the block is refused, and nothing is written.
    fs.writeFileSync(page, 'no block\n');
    assert.throws(() => figures.record('sizes', { platforms: {} }, dir), /has no block/);
    assert.deepEqual(figures.readResults('sizes', dir), latest);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the layout page names every file of codec/, node/ and lib/', options, () => {
  const page = read('docs/internals.md');
  const named = new Set([...page.matchAll(/`([^`\s]+)`/g)].map((m) => m[1]));
  const missing = [];
  for (const dir of ['codec', 'node', 'lib']) {
    for (const file of fs.readdirSync(path.join(ROOT, dir), { recursive: true })) {
      const rel = `${dir}/${file.split(path.sep).join('/')}`;
      if (fs.statSync(path.join(ROOT, rel)).isFile() && !named.has(rel)) missing.push(rel);
    }
  }
  assert.deepEqual(missing, [], 'docs/internals.md does not name these files');
});

test("the command's example reports are what it prints for docs/examples/sample.txt", options, () => {
  const { execFileSync } = require('node:child_process');
  const shown = [...read('docs/command.md').matchAll(/```\n(file {26}docs\/examples\/sample\.txt\n[\s\S]*?)```/g)]
    .map((m) => m[1]);
  assert.equal(shown.length, 2);
  const run = (...args) => execFileSync(process.execPath,
    [path.join(ROOT, 'lib', 'entry', 'glyph-codec.js'), 'stats', 'docs/examples/sample.txt', '--quiet', ...args],
    { cwd: ROOT, encoding: 'utf8' });
  assert.equal(shown[0], run());
  assert.equal(shown[1], run('--tokenizer', 'o200k_base'));
});
