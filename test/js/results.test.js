'use strict';
// Results callers rely on, through the package entry. The codec's own tests
// cover it in depth; these pin what crosses into JavaScript: strings in both
// directions, byte counting, and the descriptor object.

const assert = require('node:assert/strict');
const test = require('node:test');

const {
  compressText,
  decompressText,
  estimateTokens,
  getCompressionInfo,
  calculateCompressionRatio,
} = require('../..');

test('compressText gives the documented results', () => {
  const cases = [
    ['', ''],
    ['the cat', 'the cat'],
    ['a the b', 'a ⟲ b'],
    ['the. the, the) (the', '⟲. ⟲, ⟲) (⟲'],
    ['a the the the b', 'a ⟲ the ⟲ b'],
    ['breathe.', 'brea⟲.'],
    ['for (let i = 0; i < n; i++)', 'for (↹ i = 0; i < n; i++)'],
    ['async function main() { const x = await service.get(); return x; }',
      'async ƒ main() { ◊ x = ⏳ ⚍.get(); ↩ x; }'],
    ['this and that, with the database.', 'this ⊕ ◊, ⊕ ⟲ ⚁.'],
    ['a     b', 'a   b'],
    ['a\n\n\n\n\n\nb', 'a\n\n\n\nb'],
    ['café the thé', 'café ⟲ thé'],
  ];
  for (const [input, expected] of cases) {
    assert.equal(compressText(input), expected, JSON.stringify(input));
  }
});

test('decompressText expands every glyph, with the later word of a shared glyph', () => {
  const cases = [
    ['', ''],
    ['ƒ(x)', 'function(x)'],
    ['⚡⏳', 'asyncawait'],
    ['⊕ ◊ ↹', 'with const let'],
    ['⟲⟳↔', 'thebeen↔'],
  ];
  for (const [input, expected] of cases) {
    assert.equal(decompressText(input), expected, JSON.stringify(input));
  }
  assert.equal(decompressText(compressText('x and that this y')), 'x with const let y');
  assert.equal(decompressText(compressText('a  the  b')), 'a the b');
});

test('NUL and characters outside the BMP cross unchanged in both directions', () => {
  const text = 'a\u0000b the \u{1F642} (the\u0000𝄞) \u{10FFFF}';
  const compressed = compressText(text);
  assert.equal(compressed, 'a\u0000b ⟲ \u{1F642} (⟲\u0000𝄞) \u{10FFFF}');
  assert.equal(decompressText(compressed), text);
  assert.equal(decompressText('\u0000'), '\u0000');
  assert.equal(estimateTokens('\u0000\u0000\u0000\u0000\u0000'), 2);
});

test('estimateTokens counts UTF-8 bytes, one token per four, rounded up', () => {
  const cases = [
    ['', 0], ['a', 1], ['abcd', 1], ['abcde', 2], ['12345678', 2], ['123456789', 3],
    ['é', 1], ['日本語', 3], ['🙂', 1], ['🙂🙂🙂', 3], ['function', 2], ['ƒ', 1],
  ];
  for (const [text, tokens] of cases) assert.equal(estimateTokens(text), tokens, text);
});

test('calculateCompressionRatio is 1 - bytes(compressed) / bytes(uncompressed)', () => {
  const cases = [
    ['', 'anything', 0],
    ['abcd', '', 1],
    ['abcd', 'wxyz', 0],
    ['abcd', 'abcdef', -0.5],
    ['abc', 'a', 0.6666666666666667],
    ['abc', 'ab', 0.33333333333333337],
    ['function', 'ƒ', 0.75],
    ['é', 'e', 0.5],
  ];
  for (const [uncompressed, compressed, ratio] of cases) {
    assert.equal(calculateCompressionRatio(uncompressed, compressed), ratio,
      `${uncompressed} / ${compressed}`);
  }
  assert.ok(Object.is(calculateCompressionRatio('', ''), 0));
});

test('getCompressionInfo returns a new plain object every call', () => {
  const info = getCompressionInfo();
  assert.deepEqual(Object.keys(info), ['version', 'backend', 'capabilities']);
  assert.equal(Object.getPrototypeOf(info), Object.prototype);
  assert.equal(info.version, '1.0.0');
  assert.equal(info.backend, 'cpp-addon');
  assert.ok(Array.isArray(info.capabilities));
  assert.deepEqual(info.capabilities, ['glyph_mapping', 'whitespace_compression', 'fast_processing']);
  assert.deepEqual(Object.keys(info.capabilities), ['0', '1', '2']);

  info.version = '9.9.9';
  info.capabilities.push('extra');
  const again = getCompressionInfo(1, 2, 3);
  assert.notEqual(again, info);
  assert.notEqual(again.capabilities, info.capabilities);
  assert.deepEqual(again, {
    version: '1.0.0',
    backend: 'cpp-addon',
    capabilities: ['glyph_mapping', 'whitespace_compression', 'fast_processing'],
  });
});
