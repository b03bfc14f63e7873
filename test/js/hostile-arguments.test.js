'use strict';
// Every function of both backends on one table of hostile arguments
// (fixtures/hostile.js): the native add-ons and the WebAssembly module must
// give the same result, or throw the same class with the same `code` and
// `message` (or the very value the caller's code threw), after running the
// same caller code in the same order. What the native rules are is pinned
// by arguments.test.js and bytes.test.js; this holds the other backend to
// them.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const test = require('node:test');

const { CASES } = require('./fixtures/hostile');
const { ADDON, BYTES_ADDON, WASM } = require('./fixtures/addons');

const native = { text: require(ADDON), bytes: require(BYTES_ADDON) };
const backend = require('../../lib/wasm-backend');
const wasm = fs.existsSync(WASM)
  ? { text: backend.fromBytes(fs.readFileSync(WASM)), bytes: backend.bytesFromBytes(fs.readFileSync(WASM)) }
  : null;

// The native asynchronous calls take a callback; the package wraps them in a
// promise as it wraps the WebAssembly ones.
const promised = (fn, input) => new Promise((resolve, reject) => {
  fn(input, (error, result) => (error ? reject(error) : resolve(result)));
});

const CALLS = [
  ['compressText(v)', (c, v) => c.text.compressText(v)],
  ['decompressText(v)', (c, v) => c.text.decompressText(v)],
  ['estimateTokens(v)', (c, v) => c.text.estimateTokens(v)],
  ['calculateCompressionRatio(v, "ab")', (c, v) => c.text.calculateCompressionRatio(v, 'ab')],
  ['calculateCompressionRatio("ab", v)', (c, v) => c.text.calculateCompressionRatio('ab', v)],
  ['compressBytes(v)', (c, v) => c.bytes.compressBytes(v)],
  ['decompressBytes(v)', (c, v) => c.bytes.decompressBytes(v)],
  ['compressAsync(v)', (c, v) => promised(c.bytes.compressAsync, v)],
  ['decompressAsync(v)', (c, v) => promised(c.bytes.decompressAsync, v)],
  // A function would be called back: only the refusals.
  ['compressAsync("x", v)', (c, v) => (typeof v === 'function' ? null : c.bytes.compressAsync('x', v))],
];

// What a call came to, in terms that can be compared across backends.
function settled(result, error, threw, thrown, log) {
  if (!threw) {
    const bytes = result instanceof Uint8Array;
    // Bytes by their digest: results of megabytes are compared too.
    const digest = bytes && crypto.createHash('sha256').update(result).digest('hex');
    return { log, result: bytes ? { buffer: Buffer.isBuffer(result), length: result.length, digest } : result };
  }
  const isObject = (typeof error === 'object' && error !== null) || typeof error === 'function';
  return {
    log,
    threw: isObject ? error.constructor.name : typeof error,
    theirs: thrown !== undefined && error === thrown,
    hasCode: isObject && Object.hasOwn(error, 'code'),
    code: isObject ? error.code : undefined,
    message: isObject ? error.message : String(error),
  };
}

async function outcome(codec, make, call) {
  const ctx = { log: [], thrown: undefined };
  const value = make(ctx);
  try {
    return settled(await call(codec, value), null, false, ctx.thrown, ctx.log);
  } catch (error) {
    return settled(undefined, error, true, ctx.thrown, ctx.log);
  }
}

test('every hostile argument gives the same outcome on both backends', { skip: !wasm && `${WASM} is not built` },
  async () => {
    assert.deepEqual([native, wasm].map((c) => c.text.getCompressionInfo().backend), ['cpp-addon', 'wasm-core']);
    const differences = [];
    // A table that only ever succeeded, or only ever refused, would compare
    // little: every kind of outcome must occur.
    const kinds = new Set();
    for (const [label, make, only] of CASES) {
      for (const [name, call] of CALLS.filter(([n]) => !only || only.includes(n))) {
        const [a, b] = [await outcome(native, make, call), await outcome(wasm, make, call)];
        kinds.add(a.threw === undefined ? 'result' : a.theirs ? 'their own' : a.code ?? a.threw);
        try {
          assert.deepEqual(b, a);
        } catch {
          differences.push({ call: `${name} with ${label}`, native: a, wasm: b });
        }
      }
    }
    assert.deepEqual(differences, []);
    assert.deepEqual([...kinds].sort(), ['GenericFailure', 'InvalidArg', 'RangeError', 'StringExpected',
      'TypeError', 'result', 'their own']);
  });
