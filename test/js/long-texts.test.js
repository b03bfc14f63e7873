'use strict';
// Texts of many 64-unit blocks, so that the vector kernels (not only the
// unit-by-unit tail) classify them: on the native add-on and on the
// WebAssembly module, whose strings go through its UTF-16 road and whose
// bytes through its UTF-8 road. Each against the literal algorithm.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const literal = require('../reference/replace-all');
const { WASM } = require('./fixtures/addons');
const { rng, randomText, utf8Form } = require('./helpers/texts');

const PIECES = ['the', 'and', 'with', 'const', 'let', 'this', 'function', 'return', 'implementation',
  'database', ' ', ' ', ' ', '  ', '.', ',', '(', ')', '\n', '\n\n\n', 'x', 'é', '⟲', 'ƒ', '↹', '🙂',
  '\uD800', '\uDC00', '(withat.', 'thexport'];

function longText(next) {
  const n = 40 + Math.floor(next() * 900);
  let s = '';
  for (let i = 0; i < n; i++) s += next() < 0.2 ? randomText(next, 3) : PIECES[Math.floor(next() * PIECES.length)];
  return s;
}

const wasmBuilt = fs.existsSync(WASM);
const roads = [
  { name: 'cpp-addon', text: require('../..'), bytes: require('../../lib/entry/bytes.js'), skip: false },
  {
    name: 'wasm-core',
    ...(wasmBuilt ? require('../../lib/wasm-backend').instantiate(fs.readFileSync(WASM)) : {}),
    skip: wasmBuilt ? false : `${WASM} is not built (npm run build:wasm)`,
  },
];

for (const road of roads) describe(road.name, { skip: road.skip }, () => {
  test('texts of many blocks, as strings and as bytes, give what the literal algorithm gives', () => {
    const next = rng(20270103);
    for (let i = 0; i < 300; ++i) {
      const s = longText(next);
      const u = utf8Form(s);
      const where = `case ${i}: ${JSON.stringify(s.slice(0, 60))}...`;
      const compressed = literal.compress(u);
      assert.equal(road.text.compressText(s), compressed, `compressText, ${where}`);
      assert.equal(road.text.decompressText(s), literal.decompress(u), `decompressText, ${where}`);
      assert.equal(road.text.decompressText(compressed), literal.decompress(compressed), where);
      const bytes = Buffer.from(u);
      assert.equal(Buffer.from(road.bytes.compressBytes(bytes)).toString(), compressed, `compressBytes, ${where}`);
      assert.equal(Buffer.from(road.bytes.decompressBytes(Buffer.from(compressed))).toString(),
        literal.decompress(compressed), `decompressBytes, ${where}`);
    }
  });
});
