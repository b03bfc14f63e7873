'use strict';
// The byte module: compression and decompression of bytes (Buffer,
// Uint8Array) with no JavaScript string on the way, and promise-returning
// calls that run the codec on the libuv thread pool (on the JavaScript
// thread, in a later turn, where the WebAssembly module stands in for the
// add-on: lib/binaries.js).

const binaries = require('./binaries.js');

const native = binaries.load('glyph_codec_bytes');
const { maxStringUnits } = binaries;

// The native call takes a string's text, or a hold on a Uint8Array whose
// bytes it copies in a later turn (once the pool has memory ready for them),
// and calls back from the JavaScript thread; a refused argument throws
// inside the executor, so it rejects the promise.
const promised = (call) => (input) => new Promise((resolve, reject) => {
  call(input, (error, result) => (error ? reject(error) : resolve(result)));
});
const nativeCompressAsync = promised(native.compressAsync);
const nativeDecompressAsync = promised(native.decompressAsync);

// A long string is read a slice per turn of the event loop, so that copying
// it (and making its result) never holds the loop for long: about 1 Mi units
// a turn, each slice coded on the pool while the next is read. A 100 MB
// string held the loop for 109 to 129 ms in one piece; in slices the longest
// delay was 10 to 43 ms on a loaded machine, mostly its scheduling.
const SLICE_UNITS = 1 << 20;
const LINE_FEED = 0x0a;
const SPACE = 0x20;
const isLower = (c) => c >= 0x61 && c <= 0x7a;
const isLowSurrogate = (c) => c >= 0xdc00 && c <= 0xdfff;

// Whether compressing the text before and after a cut between the units x
// and y, one after the other, gives what compressing the whole gives: no
// pattern holds x and y as neighbours (the byte rule of lib/cuts.js, on
// UTF-16 units), and y does not end a surrogate pair.
function isCompressCut(x, y) {
  if (isLowSurrogate(y)) return false;
  if (isLower(x)) return !isLower(y) && y !== SPACE && y !== 0x2e && y !== 0x2c && y !== 0x29;
  if (x === SPACE) return y !== SPACE && !isLower(y);
  if (x === 0x28) return !isLower(y);
  if (x === LINE_FEED) return y !== LINE_FEED;
  return true;
}

// Every glyph is one unit, expanded alone: any cut outside a surrogate pair
// expands as the whole does.
const isDecompressCut = (x, y) => !isLowSurrogate(y);

const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

// Slices on the pool at once. Node.js runs every finished piece's callback
// in the same turn, and each makes its piece's result there, so more at
// once would only make longer turns (and hold more memory).
const IN_FLIGHT = 4;

async function inSlices(text, call, isCut) {
  const pieces = [];
  for (let at = 0; at < text.length;) {
    let end = Math.min(text.length, at + SLICE_UNITS);
    while (end < text.length && !isCut(text.charCodeAt(end - 1), text.charCodeAt(end))) end++;
    const piece = call(text.slice(at, end));
    // Settled later; a failure is taken from Promise.all below.
    piece.catch(() => {});
    pieces.push(piece);
    at = end;
    if (at >= text.length) break;
    if (pieces.length >= IN_FLIGHT) {
      await pieces[pieces.length - IN_FLIGHT].catch(() => {});
    }
    await nextTurn();
  }
  const results = await Promise.all(pieces);
  let units = 0;
  for (const piece of results) units += piece.length;
  // More than a string holds: the whole call refuses it with the error of
  // the synchronous call (only an expansion can grow so long).
  if (units > maxStringUnits()) return call(text);
  // Joined with +, which links the pieces rather than copying them.
  let result = '';
  for (const piece of results) result += piece;
  return result;
}

const isLong = (input) => typeof input === 'string' && input.length > 2 * SLICE_UNITS;

function compressAsync(input) {
  return isLong(input) ? inSlices(input, nativeCompressAsync, isCompressCut) : nativeCompressAsync(input);
}

function decompressAsync(input) {
  return isLong(input) ? inSlices(input, nativeDecompressAsync, isDecompressCut) : nativeDecompressAsync(input);
}

module.exports = {
  compressBytes: native.compressBytes,
  decompressBytes: native.decompressBytes,
  compressAsync,
  decompressAsync,
};
