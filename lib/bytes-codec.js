'use strict';
// The byte module: compression and decompression of bytes (Buffer,
// Uint8Array) with no JavaScript string on the way, and promise-returning
// calls that run the codec on the libuv thread pool (on the JavaScript
// thread, in a later turn, where the WebAssembly module stands in for the
// add-on: lib/binaries.js). The calls are made in lib/async-calls.js.

const binaries = require('./binaries.js');
const { bytesCodec } = require('./async-calls.js');

module.exports = bytesCodec(binaries.load('glyph_codec_bytes'));
