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
// objects (what the native add-on rethrows as it is) and Buffers for byte
// results, each with memory of its own as the add-on's are (not a slice of
// the shared pool).
// Strings go in and out as UTF-16 through a Buffer over the module's memory
// (one per ArrayBuffer: a memory that grows gets a new one), which copies
// the units as they are, where TextDecoder would decode UTF-8.
const views = new WeakMap();
function viewOf(buffer) {
  let view = views.get(buffer);
  if (view === undefined) views.set(buffer, (view = Buffer.from(buffer)));
  return view;
}
// Buffer's own slice and write methods of each encoding skip the argument
// handling of write() and toString(), which is most of a short call's cost.
const { ucs2Write, ucs2Slice, latin1Slice } = Buffer.prototype;
const HOST = Object.freeze({
  isNativeError: require('node:util').types.isNativeError,
  newBytes: (length) => Buffer.allocUnsafeSlow(length),
  maxBytes: require('node:buffer').constants.MAX_LENGTH,
  utf16: Object.freeze(typeof ucs2Write === 'function' && typeof ucs2Slice === 'function' &&
      typeof latin1Slice === 'function' ? {
      write: (buffer, offset, text) => Reflect.apply(ucs2Write, viewOf(buffer), [text, offset, text.length * 2]),
      read: (buffer, offset, units) => Reflect.apply(ucs2Slice, viewOf(buffer), [offset, offset + units * 2]),
      readLatin1: (buffer, offset, length) => Reflect.apply(latin1Slice, viewOf(buffer), [offset, offset + length]),
    } : {
      write: (buffer, offset, text) => viewOf(buffer).write(text, offset, text.length * 2, 'utf16le'),
      read: (buffer, offset, units) => viewOf(buffer).toString('utf16le', offset, offset + units * 2),
      readLatin1: (buffer, offset, length) => viewOf(buffer).toString('latin1', offset, offset + length),
    }),
});

// The codec on a module compiled from `bytes`: { text, bytes, facts }. A
// fresh instance of the compiled module replaces one that a large call grew.
function instantiate(bytes) {
  createCodec ??= loadBrowserModule(CODEC_SOURCE).createCodec;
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
