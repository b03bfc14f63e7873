// The WebAssembly backend lets go of memory that one large call grew: that
// instance is dropped and the next call runs on a fresh one, with the same
// results; calls of ordinary sizes keep their instance.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { createCodec } from '../../lib/wasm-codec.mjs';

const require = createRequire(import.meta.url);
const native = require('../..');
const { WASM } = require('./fixtures/addons.js');

test('an instance grown past a few MiB is replaced on the next call', {
  skip: fs.existsSync(WASM) ? false : 'the WebAssembly build is missing (npm run build:wasm)',
}, () => {
  const module = new WebAssembly.Module(fs.readFileSync(WASM));
  const made = [];
  const renew = () => {
    const instance = new WebAssembly.Instance(module, {});
    made.push(instance);
    return instance;
  };
  const first = new WebAssembly.Instance(module, {});
  const codec = createCodec(first, { renew }).text;
  const small = 'the function of the text, and this.\n';
  const large = small.repeat(Math.ceil((4 << 20) / small.length));
  const packed = native.compressText(large);
  const memory = (instance) => instance.exports.memory.buffer.byteLength;

  // Up to about 1 MB the instance stays.
  assert.equal(codec.compressText(small.repeat(20000)), native.compressText(small.repeat(20000)));
  assert.equal(made.length, 0);
  // A large call grows it; the call after that, of any kind, gets a fresh one.
  for (const [call, expected] of [
    [() => codec.compressText(large), packed],
    [() => codec.decompressText(packed), native.decompressText(packed)],
  ]) {
    const before = made.length;
    assert.equal(call(), expected);
    assert.equal(made.length, before);
    assert.equal(codec.estimateTokens(small), native.estimateTokens(small));
    assert.equal(made.length, before + 1);
    assert.ok(memory(made.at(-1)) < 8 << 20, `a fresh instance has ${memory(made.at(-1))} bytes`);
  }
  assert.ok(memory(first) > 8 << 20);
  assert.equal(codec.calculateCompressionRatio(large, packed), native.calculateCompressionRatio(large, packed));
  assert.equal(codec.decompressText(codec.compressText(small)), native.decompressText(native.compressText(small)));
});
