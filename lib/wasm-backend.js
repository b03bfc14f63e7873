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

// lib/wasm-codec.mjs as CommonJS: it imports nothing and ends with its one
// export, so it runs as a function body that returns that export. Read this
// way rather than with require(), which loads ES modules only from Node.js
// 20.19 and 22.12 on.
function loadCreateCodec() {
  const source = fs.readFileSync(CODEC_SOURCE, 'utf8');
  const body = source.replace(/^export function createCodec\(/m, 'function createCodec(');
  if (body === source) throw new Error(`${CODEC_SOURCE}: createCodec export not found`);
  const factory = vm.compileFunction(`${body}\nreturn createCodec;`, [], { filename: CODEC_SOURCE });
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

// The codec on a module compiled from `bytes`: { text, bytes, facts }.
function instantiate(bytes) {
  createCodec ??= loadCreateCodec();
  const instance = new WebAssembly.Instance(new WebAssembly.Module(bytes), {});
  return createCodec(instance, HOST);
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
  const codec = instantiate(bytes).bytes;
  const later = (start) => (input, callback) => {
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
    compressBytes: codec.compressBytes,
    decompressBytes: codec.decompressBytes,
    compressAsync: later(codec.compressAsync),
    decompressAsync: later(codec.decompressAsync),
  };
}

module.exports = { instantiate, fromBytes, bytesFromBytes };
