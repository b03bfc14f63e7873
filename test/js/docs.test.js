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

// Whether `text` is well-formed XML with an <svg> root: every tag closed in
// order, attributes quoted and not repeated, no stray '<' or '&'. Returns
// the first fault, or null.
function xmlFault(text) {
  const body = text.replace(/^<\?xml[^>]*\?>/, '').replace(/<!--[\s\S]*?-->/g, '');
  const badAmp = /&(?!(?:amp|lt|gt|quot|apos|#\d+|#x[0-9a-fA-F]+);)/;
  const stack = [];
  let roots = 0;
  for (const [token] of body.matchAll(/<[^>]*>|[^<]+/g)) {
    if (!token.startsWith('<')) {
      if (stack.length === 0 && token.trim() !== '') return `text outside the root: ${token.trim().slice(0, 40)}`;
      if (badAmp.test(token)) return `a bare & in text: ${token.slice(0, 40)}`;
      continue;
    }
    const close = /^<\/([A-Za-z_][\w.:-]*)\s*>$/.exec(token);
    if (close) {
      const open = stack.pop();
      if (open !== close[1]) return `</${close[1]}> closes <${open}>`;
      continue;
    }
    const tag = /^<([A-Za-z_][\w.:-]*)((?:\s+[A-Za-z_][\w.:-]*\s*=\s*"[^"<]*")*)\s*(\/?)>$/.exec(token);
    if (!tag) return `not a tag: ${token.slice(0, 60)}`;
    const names = [...tag[2].matchAll(/([\w.:-]+)\s*=\s*"([^"]*)"/g)];
    if (new Set(names.map((m) => m[1])).size !== names.length) return `an attribute repeated in ${token.slice(0, 60)}`;
    if (names.some((m) => badAmp.test(m[2]))) return `a bare & in ${token.slice(0, 60)}`;
    if (stack.length === 0 && ++roots > 1) return 'more than one root element';
    if (stack.length === 0 && tag[1] !== 'svg') return `the root is <${tag[1]}>, not <svg>`;
    if (!tag[3]) stack.push(tag[1]);
  }
  if (roots === 0) return 'no root element';
  return stack.length ? `<${stack.pop()}> is never closed` : null;
}

test('every file a program draws is well-formed and drawn from its latest results', options, () => {
  for (const [program, { command, files = [] }] of Object.entries(figures.PROGRAMS)) {
    const results = figures.readResults(program);
    for (const { file, render } of files) {
      const latest = results === null ? null : render(results);
      const where = path.join(ROOT, file);
      if (latest === null) {
        assert.ok(!fs.existsSync(where), `${file} is there, but the latest results of ${command} draw none`);
        continue;
      }
      assert.equal(xmlFault(latest), null);
      assert.ok(fs.existsSync(where), `${file} is missing; run ${command} again`);
      assert.equal(read(file), latest, `${file} is not drawn from the latest results of ${command}; run it again`);
    }
  }
});

test('the chart of a bench run: each road, its targets, axes, legend and caption, as well-formed SVG', options, () => {
  const { renderShapeFloorSvg } = require('../../scripts/shape-floor-chart.js');
  const points = [];
  for (const [size, c, d] of [[64, 1.8, 1.2], [4096, 4.4, 2.0], [1 << 20, 1.7, 1.1], [100e6, 2.1]]) {
    points.push(['compressText', size, c, 'prose ascii'], ['compressText', size, c + 0.4, 'code ascii']);
    if (d !== undefined) points.push(['decompressText', size, d, 'prose ascii']);
  }
  const results = {
    date: '1 January 2026, 10:00 UTC', node: '20.20.2', cpu: 'Vendor <R&D> CPU "X", kernel path avx2',
    chart: { points, targets: { compressText: [[64, 2], [4096, 2.5], [1 << 20, 1.5], [100e6, 1.5]],
      decompressText: [[64, 1.5], [4096, 1.5], [1 << 20, 1.3]] } },
  };
  const svg = renderShapeFloorSvg(results);
  assert.equal(xmlFault(svg), null);
  for (const bad of ['<svg><g></svg>', '<svg a="1" a="2"/>', '<svg>R&D</svg>', '<svg/><svg/>', '<svg x=1/>']) {
    assert.notEqual(xmlFault(bad), null, bad);
  }
  assert.match(svg, /^<svg [^>]*width="640"/);
  // One median line per road, through one point per size; one dashed target each.
  const lines = [...svg.matchAll(/<polyline points="([^"]*)"/g)].map((m) => m[1].split(' ').length);
  assert.deepEqual(lines, [4, 3]);
  assert.equal([...svg.matchAll(/stroke-dasharray/g)].length, 3);  // two targets and the legend's
  // The median of the two texts at 64 B, 1.8 and 2.2, sits on its target, 2.
  const firstMedian = /<polyline points="[\d.]+,([\d.]+)/.exec(svg)[1];
  const firstTarget = /<path d="M[\d.]+ ([\d.]+)/.exec(svg)[1];
  assert.equal(firstMedian, firstTarget);
  for (const text of ['input size, characters (log scale)', 'time / shape floor', 'compressText, median',
    'decompressText, median', 'target', '100 M', '1 k', 'Vendor &lt;R&amp;D&gt; CPU &quot;X&quot;, kernel path avx2',
    '1 January 2026, 10:00 UTC']) {
    assert.ok(svg.includes(text), `the chart lacks ${text}`);
  }
  assert.equal(renderShapeFloorSvg({ ...results, chart: undefined }), null);
  // One far-off ratio does not flatten the rest: the axis stops at 8, the value is written.
  const far = renderShapeFloorSvg({ ...results, chart: { points: [['compressText', 64, 1], ['compressText', 4096, 30]] } });
  assert.ok(far.includes('>8×</text>') && !far.includes('>10×</text>') && far.includes('>30.0×</text>'));

  // Recorded, the chart is written beside the results and linked from the
  // pages; results without points remove it.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-figures-'));
  try {
    fs.mkdirSync(path.join(dir, 'docs'));
    for (const block of figures.PROGRAMS.bench.blocks) {
      const { begin, end } = figures.markers('bench', block);
      fs.appendFileSync(path.join(dir, block.page), `${begin}\n${end}\n`);
    }
    const run = { ...results, arch: 'x64', cores: 4, pool: 4, load: ['1.0', '1.0'], notes: [], summary: 'summary',
      table: [['input', 'wasm/native compress', 'wasm/native decompress'], ['prose 64 B glyphs', '3.00x', '4.00x']],
      targets: [{ case: 'compressText 4 KB / shape floor', measured: '4.40 to 4.80', target: '<= 2.5', result: 'missed' }] };
    figures.record('bench', run, dir);
    const file = path.join(dir, 'docs', 'figures', 'shape-floor.svg');
    assert.equal(fs.readFileSync(file, 'utf8'), svg);
    const perf = fs.readFileSync(path.join(dir, 'docs', 'performance.md'), 'utf8');
    assert.match(perf, /!\[[^\]]+\]\(figures\/shape-floor\.svg\)/);
    assert.match(perf, /\| compressText 4 KB \/ shape floor \| 4.40 to 4.80 \| <= 2.5 \| missed \|/);
    figures.record('bench', { ...run, chart: undefined }, dir);
    assert.ok(!fs.existsSync(file));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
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

test('the README stays within 200 lines and names every environment variable the package reads', options, () => {
  const readme = read('README.md');
  const lines = readme.replace(/\n$/, '').split('\n').length;
  assert.ok(lines <= 200, `README.md has ${lines} lines`);
  const binaries = require('../../lib/binaries');
  const shipped = require('../../package.json').files.filter((f) => /^(lib\/|scripts\/.*\.js$)/.test(f))
    .flatMap((f) => (f.endsWith('/') ? fs.readdirSync(path.join(ROOT, f), { recursive: true })
      .map((g) => path.join(f, g)) : [f])).filter((f) => /\.m?js$/.test(f));
  const names = new Set(binaries.ADDONS.map((a) => a.hook));
  for (const file of shipped) {
    const text = read(file);
    for (const [, name] of text.matchAll(/process\.env\.([A-Za-z_]+)/g)) names.add(name);
    for (const [, constant] of text.matchAll(/process\.env\[([A-Z_]+)\]/g)) {
      names.add(new RegExp(`const ${constant} = '([A-Z_]+)'`).exec(text)[1]);
    }
    if (/debuglog\(/.test(text)) names.add('NODE_DEBUG');
  }
  // npm's own settings (npm_config_*, npm_execpath) are npm's to document.
  const section = readme.slice(readme.indexOf('## Environment'));
  const unnamed = [...names].filter((name) => !name.startsWith('npm_') && !section.includes(`\`${name}\``));
  assert.deepEqual(unnamed, [], 'the README\'s Environment section does not name these');
});
