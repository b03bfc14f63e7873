'use strict';
// Strings past what a thread keeps (4 MiB of UTF-16, 2 Mi units) take roads
// of their own: blocks of their own, and past 16 Mi units an ASCII argument
// read as Latin-1 and compressed a piece at a time inside its result's
// block, other arguments compressed in place as UTF-16, decompression in one
// pass into reserved room or measured first.
// Whatever the road, the result is the literal algorithm's on the argument's
// UTF-8 form.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { runFixture } = require('./helpers/fixture');
const { backends } = require('./helpers/backends');
const literal = require('../reference/replace-all');
const { rng, utf8Form } = require('./helpers/texts');

const WORDS = ['the', 'and', 'with', 'that', 'function', 'implementation', 'The', 'theme', 'xthe'];
const SEPARATORS = [' ', ' ', '  ', '   ', '.', ',', ' (', ') ', '\n', '\n\n', '\n\n\n\n', '\t'];
// Runs longer than a piece (256 Ki units) between stretches of words, so
// that pieces end inside them, where a cut must be looked for past the piece
// or may not split the run: runs of line feeds of each length modulo 3, pairs
// of even runs of spaces an odd distance apart (a wrong cut splits one into
// parts thinned differently), and words without a cut.
const RUNS = [300000, 300001, 300002].map((n) => '\n'.repeat(n))
  .concat([300000, 300002].map((n) => `${' '.repeat(n)}x${' '.repeat(n)}`))
  .concat(['x'.repeat(600000), 'the'.repeat(100000)]);
const STRETCH = 100000;

function text(seed, extra) {
  const next = rng(seed);
  const pieces = [];
  for (const run of RUNS) {
    for (let length = 0; length < STRETCH;) {
      const r = next();
      const p = r < 0.02 && extra.length ? extra[Math.floor(next() * extra.length)]
        : WORDS[Math.floor(next() * WORDS.length)] + SEPARATORS[Math.floor(next() * SEPARATORS.length)];
      pieces.push(p);
      length += p.length;
    }
    pieces.push(run);
  }
  return pieces.join('');
}

// [label, extra pieces]: ASCII; Latin-1 beyond ASCII; UTF-16 with glyphs, a
// character outside the BMP and lone surrogates.
const CASES = [
  ['ascii', []],
  ['latin-1', ['caf\u00e9 ', '\u00ff']],
  ['utf-16', ['\u27F2 ', '\u0192', '\u{1F642}', '\uD800', 'x\uDFFF ', '\u65e5']],
];

for (const { name, codec, skip } of backends()) describe(name, { skip }, () => {
  test('large strings of every shape give what the literal algorithm gives', () => {
    for (const [k, [label, extra]] of CASES.entries()) {
      // ASCII past 16 Mi units, so that it is compressed a piece at a time.
      const s = label === 'ascii' ? text(20261221, extra).repeat(5) : text(20261221 + k, extra);
      const u = utf8Form(s);
      const compressed = codec.compressText(s);
      assert.ok(compressed === literal.compress(u), `compressText, ${label}`);
      assert.ok(codec.decompressText(compressed) === literal.decompress(compressed), `decompressText, ${label}`);
      assert.ok(codec.decompressText(s) === literal.decompress(u), `decompressText of the argument, ${label}`);
    }
  });
});

test('large results stay whole when their arguments are collected and memory is reused', async () => {
  // Results are made from blocks that later calls reuse: each must stay
  // whole when its arguments are collected and the blocks written again.
  const { sizes, same } = await runFixture('large-results.js', [], { nodeArgs: ['--expose-gc'] });
  assert.ok(sizes.every((n) => n > 2 ** 21), `${sizes}: both calls take the large roads`);
  assert.deepEqual(same, [true, true]);
});

// Resident memory under the sanitizer or an emulator says nothing here.
const { EMULATED } = require('./fixtures/addons');
const NO_RSS = (/asan/.test(process.env.LD_PRELOAD || '') && 'ASan keeps freed memory in quarantine') ||
  (EMULATED && `resident memory under ${EMULATED} emulation is the emulator's`) || false;

test('a loop of large calls does not pile up their results', { skip: NO_RSS }, async () => {
  // 40 round trips of 3 M units make about 700 MiB of results, which the
  // engine must be able to collect as it goes.
  const { units, grewMiB } = await runFixture('large-loop.js', [require.resolve('../..')]);
  assert.ok(units > 2 ** 21);
  assert.ok(grewMiB < 256, `${grewMiB.toFixed(0)} MiB more after the loop`);
});
