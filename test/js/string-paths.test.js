'use strict';
// compressText and decompressText read UTF-16 and make Latin-1 or UTF-16
// strings; every result must still be what the UTF-8 conversion gives: the
// characters of the argument's UTF-8 form (a lone surrogate becomes U+FFFD),
// run through the literal algorithm.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { backends } = require('./helpers/backends');
const literal = require('../reference/replace-all');
const { rng, utf8Form } = require('./helpers/texts');

const WORDS = ['the', 'and', 'with', 'that', 'const', 'let', 'this', 'function', 'export',
  'implementation', 'service', 'database', 'The', 'thes', 'xthe', 'theme', 'caf\u00e9'];
const NARROW = [' ', ' ', ' ', '.', ',', '(', ')', '\n', '\n\n\n', '  ', '\t', '\0', '\u00e9',
  '\u00ff', '\u00a0', 'x'];
const WIDE = ['\u27F2', '\u0192', '\u2295', '\u25CA', '\u21B9', '\u27F3', '\u2194', '\u65e5',
  '\u{1F642}', '\uD800', '\uDFFF', '\uDBFF\uDC00', '\u20ac'];

function generate(next, wide) {
  const pieces = [];
  const n = Math.floor(next() * 40);
  for (let i = 0; i < n; ++i) {
    const r = next();
    const pool = r < 0.45 ? WORDS : wide && r > 0.85 ? WIDE : NARROW;
    pieces.push(pool[Math.floor(next() * pool.length)]);
  }
  return pieces.join('');
}

// Each backend in turn, with the same cases.
for (const { name, codec, skip } of backends()) describe(name, { skip }, () => {
  test('every kind of string gives what its UTF-8 form gives', () => {
    const next = rng(20261220);
    for (let i = 0; i < 4000; ++i) {
      const s = generate(next, i % 2 === 1);
      const u = utf8Form(s);
      const where = JSON.stringify(s);
      const compressed = codec.compressText(s);
      assert.equal(compressed, literal.compress(u), `compressText(${where})`);
      assert.equal(codec.decompressText(s), literal.decompress(u), `decompressText(${where})`);
      assert.equal(codec.decompressText(compressed), literal.decompress(compressed), where);
      assert.equal(codec.estimateTokens(s), Math.ceil(Buffer.byteLength(s) / 4), where);
    }
  });

  test('decompression of long strings: in one pass or measured first, the same', () => {
    // Up to a number of units (1 Mi for the native add-on, 64 Ki for the
    // WebAssembly module) decompression tries a Latin-1 result in one pass
    // and starts again on the first wide character that is no glyph; above,
    // it measures first. Real text and glyphs, with such a character (or a
    // lone surrogate) at the start, in the middle or at the end, either side
    // of those sizes, and on a thread's buffers grown and reused in turn.
    const { licenceProse } = require('../corpora');
    const prose = licenceProse(1 << 21).toString('latin1');
    const base = codec.compressText(prose.length > 1000 ? prose : 'the cat and the hat. '.repeat(100000));
    const limit = 1 << 20;
    for (const length of [limit - 1, limit, limit + 1, limit * 2, 65535, 65536, 65537, 1000, 64]) {
      for (const odd of ['', '\u65e5', '\uD800', '\u00e9']) {
        for (const at of [0, 0.5, 1]) {
          let s = base.slice(0, length);
          const k = Math.floor(at * s.length);
          s = s.slice(0, k) + odd + s.slice(k + odd.length);
          const where = `${length} units, ${JSON.stringify(odd)} at ${k}`;
          assert.equal(codec.decompressText(s), literal.decompress(utf8Form(s)), where);
        }
      }
    }
  });

  test('strings either side of the size read into the call\'s own room', () => {
    // Up to 256 units the argument (and a one-pass result) stays on the call's
    // stack; past it, in the thread's buffers. Both sides, with a glyph, a lone
    // surrogate or a wide character at the start, in the middle or at the end.
    const base = 'the cat and the hat (function) \u27F2 \u0192 \u2295 with that. '.repeat(20);
    for (const length of [255, 256, 257]) {
      for (const odd of ['', '\u27F2', '\uD800', '\uDC00x', '\u65e5']) {
        for (const at of [0, 0.5, 1]) {
          let s = base.slice(0, length);
          const k = Math.min(Math.floor(at * length), length - odd.length);
          s = s.slice(0, k) + odd + s.slice(k + odd.length);
          const where = `${s.length} units, ${JSON.stringify(odd)} at ${k}`;
          const u = utf8Form(s);
          assert.equal(codec.compressText(s), literal.compress(u), where);
          assert.equal(codec.decompressText(s), literal.decompress(u), where);
        }
      }
    }
  });
});
