'use strict';
// The WebAssembly backend for CommonJS: what require('glyph-codec') and
// glyph-codec/bytes fall back to when no native binary loads. The module is
// compiled synchronously (Node.js allows that, browsers do not: they use
// glyph-codec/wasm), and its functions come from lib/wasm-codec.mjs, the
// file that browsers load as it is.

const path = require('node:path');
const { loadBrowserModule } = require('./browser-module.js');
const { callError } = require('./errors.js');

const CODEC_SOURCE = path.join(__dirname, 'wasm-codec.mjs');

let createCodec = null;

// Node.js's own answers for the module's host needs: its test for Error
// objects (what the native add-on rethrows as it is), Buffers for byte
// results, each with memory of its own as the add-on's are (not a slice of
// the shared pool), and strings copied in and out as UTF-16 by Buffer's
// methods (bufferStrings in lib/wasm-codec.mjs).
let host = null;
function hostOf() {
  host ??= Object.freeze({
    isNativeError: require('node:util').types.isNativeError,
    newBytes: (length) => Buffer.allocUnsafeSlow(length),
    maxBytes: require('node:buffer').constants.MAX_LENGTH,
    utf16: loadBrowserModule(CODEC_SOURCE).bufferStrings(Buffer),
  });
  return host;
}

// The codec on a module compiled from `bytes`: { text, bytes, facts }. A
// fresh instance of the compiled module replaces one that a large call grew.
function instantiate(bytes) {
  createCodec ??= loadBrowserModule(CODEC_SOURCE).createCodec;
  const module = new WebAssembly.Module(bytes);
  return createCodec(new WebAssembly.Instance(module, {}),
    { ...hostOf(), renew: () => new WebAssembly.Instance(module, {}) });
}

// The five functions on a module compiled from `bytes`.
function fromBytes(bytes) {
  return instantiate(bytes).text;
}

// glyph-codec/bytes on a module compiled from `bytes`, with the interface of
// the native byte module: compressAsync and decompressAsync take the input
// at once and call back from a later turn of the event loop, and with
// `cancellable` give a function that drops the call if it has not run yet.
// The work itself runs on the JavaScript thread: WebAssembly has no thread
// pool here. Results past a Buffer's limit are refused by the codec itself
// (HOST.maxBytes), so the limit the native calls take is not needed.
function bytesFromBytes(bytes) {
  const codec = instantiate(bytes);
  const { bytesRefusal, codes } = codec.facts;
  const later = (start) => (input, callback, limit, cancellable) => {
    if (typeof callback !== 'function') throw callError(codes.invalidArg, bytesRefusal.callback);
    const finish = start(input);  // refuses a wrong argument now, as the add-on does
    const turn = setImmediate(() => {
      let result;
      try {
        result = finish();
      } catch (error) {
        callback(error);
        return;
      }
      callback(null, result);
    });
    return cancellable === true ? () => clearImmediate(turn) : undefined;
  };
  return {
    compressBytes: codec.bytes.compressBytes,
    decompressBytes: codec.bytes.decompressBytes,
    compressAsync: later(codec.bytes.compressAsync),
    decompressAsync: later(codec.bytes.decompressAsync),
  };
}

module.exports = { instantiate, fromBytes, bytesFromBytes };
