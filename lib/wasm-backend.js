'use strict';
// The WebAssembly backend for CommonJS: what require('glyph-codec') and
// glyph-codec/bytes fall back to when no native binary loads. The module is
// compiled synchronously (Node.js allows that, browsers do not: they use
// glyph-codec/wasm), and its functions come from lib/wasm-codec.mjs, the
// file that browsers load as it is.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const CODEC_SOURCE = path.join(__dirname, 'wasm-codec.mjs');
const REFUSALS_SOURCE = path.join(__dirname, 'wasm-refusals.mjs');

// lib/wasm-codec.mjs and the refusal rules it imports as CommonJS: they
// import nothing else and export only functions and constants, so together
// they run as one function body that returns createCodec. Read this way
// rather than with require(), which loads ES modules only from Node.js
// 20.19 and 22.12 on.
function loadCreateCodec() {
  const refusals = fs.readFileSync(REFUSALS_SOURCE, 'utf8').replace(/^export /gm, '');
  const source = fs.readFileSync(CODEC_SOURCE, 'utf8');
  const body = source.replace(/^import \{[^}]*\} from '\.\/wasm-refusals\.mjs';$/m, '')
    .replace(/^export function createCodec\(/m, 'function createCodec(');
  if (!/^function createCodec\(/m.test(body) || /^(import|export) /m.test(body)) {
    throw new Error(`${CODEC_SOURCE}: not the imports and export expected`);
  }
  const factory = vm.compileFunction(`${refusals}\n${body}\nreturn createCodec;`, [],
    { filename: CODEC_SOURCE });
  return factory();
}

let createCodec = null;

// Node.js's own answers for the module's host needs: its test for Error
// objects (what the native add-on rethrows as it is) and Buffers for byte
// results, each with memory of its own as the add-on's are (not a slice of
// the shared pool).
const HOST = Object.freeze({
  isNativeError: require('node:util').types.isNativeError,
  newBytes: (length) => Buffer.allocUnsafeSlow(length),
});

// The codec on a module compiled from `bytes`: { text, bytes, facts }. A
// fresh instance of the compiled module replaces one that a large call grew.
function instantiate(bytes) {
  createCodec ??= loadCreateCodec();
  const module = new WebAssembly.Module(bytes);
  return createCodec(new WebAssembly.Instance(module, {}),
    { ...HOST, renew: () => new WebAssembly.Instance(module, {}) });
}

// The five functions on a module compiled from `bytes`.
function fromBytes(bytes) {
  return instantiate(bytes).text;
}

// glyph-codec/bytes on a module compiled from `bytes`, with the interface of
// the native byte module: compressAsync and decompressAsync take the input
// at once and call back from a later turn of the event loop. The work itself
// runs on the JavaScript thread: WebAssembly has no thread pool here.
function bytesFromBytes(bytes) {
  const codec = instantiate(bytes);
  const { bytesRefusal, codes } = codec.facts;
  const later = (start) => (input, callback) => {
    if (typeof callback !== 'function') {
      const error = new Error(bytesRefusal.callback);
      error.code = codes.invalidArg;
      throw error;
    }
    const finish = start(input);  // refuses a wrong argument now, as the add-on does
    setImmediate(() => {
      let result;
      try {
        result = finish();
      } catch (error) {
        callback(error);
        return;
      }
      callback(null, result);
    });
  };
  return {
    compressBytes: codec.bytes.compressBytes,
    decompressBytes: codec.bytes.decompressBytes,
    compressAsync: later(codec.bytes.compressAsync),
    decompressAsync: later(codec.bytes.decompressAsync),
  };
}

module.exports = { instantiate, fromBytes, bytesFromBytes };
