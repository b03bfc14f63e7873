// The ES module entry: named and default exports, and createRequire from an
// ES module, all give the same native functions.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import test from 'node:test';

import codec, {
  calculateCompressionRatio,
  compressText,
  decompressText,
  estimateTokens,
  getCompressionInfo,
} from 'glyph-codec';
import * as namespace from 'glyph-codec';

import EXPORTS from './fixtures/exports.js';

const required = createRequire(import.meta.url)('glyph-codec');

test('import and createRequire give the same native exports', () => {
  assert.equal(codec, required);
  assert.deepEqual(Object.keys(required), EXPORTS);
  const named = { compressText, decompressText, estimateTokens, getCompressionInfo,
    calculateCompressionRatio };
  for (const [key, fn] of Object.entries(named)) {
    assert.equal(fn, required[key]);
    assert.equal(namespace[key], required[key]);
    assert.equal(fn.name, key);
  }
  assert.deepEqual(Object.keys(namespace).sort(), [...Object.keys(named), 'default'].sort());
});

test('the functions work through the ES module entry', () => {
  assert.equal(compressText('x the y'), 'x ⟲ y');
  assert.equal(decompressText('ƒ(x)'), 'function(x)');
  assert.equal(estimateTokens('abcde'), 2);
  assert.equal(calculateCompressionRatio('function', 'ƒ'), 0.75);
  assert.equal(getCompressionInfo().version, '1.0.0');
});
