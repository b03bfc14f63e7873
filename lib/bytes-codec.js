'use strict';
// The byte module: compression and decompression of bytes (Buffer,
// Uint8Array) with no JavaScript string on the way, and promise-returning
// calls that run the codec on the libuv thread pool (on the JavaScript
// thread, in a later turn, where the WebAssembly module stands in for the
// add-on: lib/binaries.js).

const native = require('./binaries.js').load('glyph_codec_bytes');

// The native call copies the input before it returns and calls back from the
// JavaScript thread; a refused argument throws inside the executor, so it
// rejects the promise.
function compressAsync(input) {
  return new Promise((resolve, reject) => {
    native.compressAsync(input, (error, result) => (error ? reject(error) : resolve(result)));
  });
}

function decompressAsync(input) {
  return new Promise((resolve, reject) => {
    native.decompressAsync(input, (error, result) => (error ? reject(error) : resolve(result)));
  });
}

module.exports = {
  compressBytes: native.compressBytes,
  decompressBytes: native.decompressBytes,
  compressAsync,
  decompressAsync,
};
