// The ES module entries: named and default exports, and createRequire from an
// ES module, all give the same functions, for the main entry and each subpath.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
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

test('each subpath gives the same exports to import and require', async () => {
  const require = createRequire(import.meta.url);
  for (const [subpath, keys] of [['glyph-codec/stream',
    ['createCompressStream', 'createDecompressStream', 'GlyphCompressionStream', 'GlyphDecompressionStream']],
    ['glyph-codec/stats', ['compressionStats', 'TOKENIZERS']]]) {
    const esm = await import(subpath);
    const cjs = require(subpath);
    assert.deepEqual(Object.keys(cjs), keys, subpath);
    // The default export has the main entry's shape: the CommonJS exports.
    assert.equal(esm.default, cjs, subpath);
    assert.deepEqual(Object.keys(esm).sort(), [...keys, 'default'].sort(), subpath);
    for (const key of keys) assert.equal(esm[key], cjs[key], `${subpath}: ${key}`);
  }
});

test('every subpath ends with a "default" condition for resolvers that know no other', () => {
  const require = createRequire(import.meta.url);
  const { exports } = require('../../package.json');
  for (const [subpath, target] of Object.entries(exports)) {
    if (typeof target === 'string') continue;
    assert.equal(Object.keys(target).at(-1), 'default', subpath);
    // The CommonJS file; glyph-codec/wasm, an ES module that CommonJS
    // requires, its module.
    assert.equal(target.default, subpath === './wasm' ? target.import.default : target.require.default, subpath);
    assert.ok(existsSync(new URL(target.default, new URL('../../', import.meta.url))), subpath);
  }
});

test('glyph-codec/bytes: import, its default and createRequire give the same functions', async () => {
  const bytes = await import('glyph-codec/bytes');
  const required = createRequire(import.meta.url)('glyph-codec/bytes');
  assert.equal(bytes.default, required);
  for (const key of ['compressBytes', 'decompressBytes', 'compressAsync', 'decompressAsync']) {
    assert.equal(bytes[key], required[key]);
  }
  assert.deepEqual(bytes.compressBytes(Buffer.from('x the y')), Buffer.from('x ⟲ y'));
  assert.equal(await bytes.decompressAsync('ƒ(x)'), 'function(x)');
});

test('glyph-codec/wasm: require gives the ES module itself, one init for both', async () => {
  const required = createRequire(import.meta.url)('glyph-codec/wasm');
  const imported = await import('glyph-codec/wasm');
  for (const key of Object.keys(imported)) assert.equal(required[key], imported[key], key);
  await required.default();
  assert.equal(imported.compressText('to the end'), 'to \u27f2 end');
});
