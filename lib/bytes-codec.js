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
function nativeCompressAsync(input) {
  return new Promise((resolve, reject) => {
    native.compressAsync(input, (error, result) => (error ? reject(error) : resolve(result)));
  });
}

// A long string is read a slice per turn of the event loop, so that copying
// it (and making its result) never holds the loop for long: about 1 Mi units
// a turn, each slice compressed on the pool while the next is read. A 100 MB
// string held the loop for 109 to 129 ms in one piece; in slices the longest
// delay was 10 to 43 ms on a loaded machine, mostly its scheduling.
const SLICE_UNITS = 1 << 20;
const LINE_FEED = 0x0a;
const SPACE = 0x20;
const isLower = (c) => c >= 0x61 && c <= 0x7a;

// Whether compressing the text before and after a cut between the units x
// and y, one after the other, gives what compressing the whole gives: no
// pattern holds x and y as neighbours (the byte rule of lib/cuts.js, on
// UTF-16 units), and y does not end a surrogate pair.
function isCompressCut(x, y) {
  if (y >= 0xdc00 && y <= 0xdfff) return false;
  if (isLower(x)) return !isLower(y) && y !== SPACE && y !== 0x2e && y !== 0x2c && y !== 0x29;
  if (x === SPACE) return y !== SPACE && !isLower(y);
  if (x === 0x28) return !isLower(y);
  if (x === LINE_FEED) return y !== LINE_FEED;
  return true;
}

const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

async function compressSlices(text) {
  const pieces = [];
  for (let at = 0; at < text.length;) {
    let end = Math.min(text.length, at + SLICE_UNITS);
    while (end < text.length && !isCompressCut(text.charCodeAt(end - 1), text.charCodeAt(end))) end++;
    const piece = nativeCompressAsync(text.slice(at, end));
    // Settled later; a failure is taken from Promise.all below.
    piece.catch(() => {});
    pieces.push(piece);
    at = end;
    if (at < text.length) await nextTurn();
  }
  // Joined with +, which links the pieces rather than copying them.
  let result = '';
  for (const piece of await Promise.all(pieces)) result += piece;
  return result;
}

function compressAsync(input) {
  if (typeof input === 'string' && input.length > 2 * SLICE_UNITS) return compressSlices(input);
  return nativeCompressAsync(input);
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
