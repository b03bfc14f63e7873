'use strict';
// The binary sizes on docs/building.md: what a pack writes there, read back
// as the check of test:platforms reads it, and compared with a package.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const figures = require('../../scripts/figures.js');
const { compare } = require('../../scripts/binary-sizes.js');

const block = figures.PROGRAMS.sizes.blocks[0];

function tempRoot(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-sizes-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'docs'));
  const { begin, end } = figures.markers('sizes', block);
  fs.writeFileSync(path.join(dir, block.page), `text\n${begin}\n${end}\nmore text\n`);
  return dir;
}

const node = (a, b) => ({ 'glyph_codec.node': a, 'glyph_codec_bytes.node': b });
const SIZES = {
  'linux-x64': node(255896, 268184),
  'linux-arm': node(95588, 103768),
  wasm32: { 'glyph_codec.wasm': 51632 },
};
const run = (date, sizes) => ({ platforms: Object.fromEntries(Object.entries(sizes)
  .map(([platform, files]) => [platform, { date, sizes: files }])) });

test('the page shows what the pack wrote, and packing the same binaries again leaves it as it was', (t) => {
  const root = tempRoot(t);
  const page = () => fs.readFileSync(path.join(root, block.page), 'utf8');
  figures.record('sizes', run('2027-01-01', SIZES), root);
  const first = page();
  assert.deepEqual(figures.sizesOnPage(first), SIZES);
  figures.record('sizes', run('2027-01-02', SIZES), root);
  assert.equal(page(), first);
  // A platform whose binaries changed takes the new day; the others keep theirs.
  const changed = { ...SIZES, 'linux-arm': node(95600, 103768) };
  const latest = figures.record('sizes', run('2027-01-03', changed), root);
  assert.equal(latest.platforms['linux-arm'].date, '2027-01-03');
  assert.equal(latest.platforms['linux-x64'].date, '2027-01-01');
  assert.deepEqual(Object.keys(latest.platforms), Object.keys(SIZES));
  assert.deepEqual(figures.sizesOnPage(page()), changed);
  assert.equal(figures.sizesOnPage('no block here\n'), null);
});

test('a package and a page that disagree are told apart, file by file', () => {
  const cases = [
    ['the same sizes', SIZES, []],
    ['one binary grew', { ...SIZES, 'linux-x64': node(255900, 268184) },
      ['linux-x64/glyph_codec.node is 255900 bytes, the page says 255896']],
    ['a platform the page lacks', { ...SIZES, 'win32-x64': node(1, 2) },
      ['win32-x64/glyph_codec.node is 1 bytes, the page says nothing',
        'win32-x64/glyph_codec_bytes.node is 2 bytes, the page says nothing']],
    ['a platform the package lacks', { 'linux-x64': SIZES['linux-x64'], wasm32: SIZES.wasm32 },
      ['the page shows linux-arm, which the package lacks']],
  ];
  for (const [label, packed, want] of cases) assert.deepEqual(compare(SIZES, packed), want, label);
});
