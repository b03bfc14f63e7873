'use strict';
// glyph-codec/bytes over a byte module, the native add-on or its WebAssembly
// stand-in (lib/wasm-backend.js): the byte functions as the module gives
// them, with the limit on a Buffer's length passed to decompression, and the
// promise-returning calls, which take an AbortSignal and read a long string
// a slice per turn.

const { constants: { MAX_LENGTH } } = require('node:buffer');
const { maxStringUnits } = require('./binaries.js');
const { codes, AbortError } = require('./errors.js');

const abortError = (signal) => new AbortError(undefined, { cause: signal.reason });

// The `signal` of an async call's options, checked as Node.js checks its own
// (anything with an `aborted` property passes, as AbortSignals of other
// realms do).
function signalOf(options) {
  if (options === undefined) return undefined;
  if (options === null || typeof options !== 'object') {
    throw new codes.ERR_INVALID_ARG_TYPE('options', 'an object', options);
  }
  const { signal } = options;
  if (signal !== undefined && (signal === null || typeof signal !== 'object' || !('aborted' in signal))) {
    throw new codes.ERR_INVALID_ARG_TYPE('options.signal', 'an AbortSignal', signal);
  }
  return signal;
}

// Calls waiting on each signal: one listener per signal, however many calls
// share it (a stream's or a server's), which leaves each when it settles.
const waiting = new WeakMap();

function whenAborted(signal, onAbort) {
  let entry = waiting.get(signal);
  if (entry === undefined) {
    const calls = new Set();
    const listener = () => {
      waiting.delete(signal);
      for (const call of calls) call();
    };
    entry = { calls, listener };
    waiting.set(signal, entry);
    signal.addEventListener('abort', listener, { once: true });
  }
  entry.calls.add(onAbort);
  return () => {
    entry.calls.delete(onAbort);
    if (entry.calls.size === 0 && waiting.get(signal) === entry) {
      waiting.delete(signal);
      signal.removeEventListener('abort', entry.listener);
    }
  };
}

// A long string is read a slice per turn of the event loop, so that copying
// it (and making its result) never holds the loop for long: about 1 Mi units
// a turn, each slice coded on the pool while the next is read (docs/bytes.md
// gives the delays measured).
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

const isLong = (input) => typeof input === 'string' && input.length > 2 * SLICE_UNITS;

// The byte functions and the promise-returning calls over `native`.
function bytesCodec(native) {
  // An expansion past the most a Buffer holds is refused, with Node.js's own
  // RangeError, once measured and before anything is made for it.
  function decompressBytes(bytes) {
    return native.decompressBytes(bytes, MAX_LENGTH);
  }

  // The native call takes a string's text, or a hold on a Uint8Array whose
  // bytes it copies in a later turn (once the pool has memory ready for them),
  // and calls back from the JavaScript thread; a refused argument throws
  // inside the executor, so it rejects the promise. With a signal, the call
  // gives a function that cancels the job: an abort rejects at once, a job
  // still queued is dropped, and one already running finishes and its result
  // is dropped.
  const promised = (call) => (input, signal) => new Promise((resolve, reject) => {
    if (signal === undefined) {
      call(input, (error, result) => (error ? reject(error) : resolve(result)), MAX_LENGTH, false);
      return;
    }
    if (signal.aborted) {
      reject(abortError(signal));
      return;
    }
    let cancel;
    let leave = null;
    const settle = (error, result) => {
      leave();
      if (error) reject(error);
      else resolve(result);
    };
    cancel = call(input, settle, MAX_LENGTH, true);
    leave = whenAborted(signal, () => {
      leave();
      if (typeof cancel === 'function') cancel();
      reject(abortError(signal));
    });
  });
  const nativeCompressAsync = promised(native.compressAsync);
  const nativeDecompressAsync = promised(native.decompressAsync);

  async function inSlices(text, call, isCut, signal) {
    const pieces = [];
    for (let at = 0; at < text.length;) {
      if (signal?.aborted) throw abortError(signal);
      let end = Math.min(text.length, at + SLICE_UNITS);
      while (end < text.length && !isCut(text.charCodeAt(end - 1), text.charCodeAt(end))) end++;
      const piece = call(text.slice(at, end), signal);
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
    if (signal?.aborted) throw abortError(signal);
    let units = 0;
    for (const piece of results) units += piece.length;
    // More than a string holds: the whole call refuses it with the error of
    // the synchronous call (only an expansion can grow so long).
    if (units > maxStringUnits()) return call(text, signal);
    // Joined with +, which links the pieces rather than copying them.
    let result = '';
    for (const piece of results) result += piece;
    return result;
  }

  // compressAsync(input, { signal }) and decompressAsync(input, { signal }).
  function onPool(input, options, call, isCut) {
    let signal;
    try {
      signal = signalOf(options);
    } catch (error) {
      return Promise.reject(error);
    }
    return isLong(input) ? inSlices(input, call, isCut, signal) : call(input, signal);
  }

  function compressAsync(input, options) {
    return onPool(input, options, nativeCompressAsync, isCompressCut);
  }

  function decompressAsync(input, options) {
    return onPool(input, options, nativeDecompressAsync, isDecompressCut);
  }

  return {
    compressBytes: native.compressBytes,
    decompressBytes,
    compressAsync,
    decompressAsync,
  };
}

module.exports = { bytesCodec };
