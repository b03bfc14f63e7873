'use strict';
// Transform streams over the native codec. They take bytes (Buffer,
// Uint8Array) or strings and give Buffers of UTF-8, at most
// readableHighWaterMark bytes each, as zlib's streams do; the output equals
// what compressText / decompressText give for the whole text at once.
//
// Large blocks go to the byte module's async calls, a few at a time, so that
// the codec runs on the thread pool while the event loop reads and writes;
// small ones, for which a trip to the pool costs more than the work, are
// coded at once. The outputs are pushed in the order of their blocks.

const { Transform } = require('node:stream');
const bytes = require('./bytes-codec.js');
const { Chunker } = require('./chunker.js');
const { isCompressCut, isDecompressCut } = require('./cuts.js');
const { codes } = require('./errors.js');
const { kBytesCoded, kPoolFrom } = require('./stream-counts.js');

const kChunker = Symbol('kChunker');
const kHigh = Symbol('kHigh');
const kCodec = Symbol('kCodec');
const kCodecAsync = Symbol('kCodecAsync');
const kRunning = Symbol('kRunning');
const kBytesOut = Symbol('kBytesOut');
const kHeld = Symbol('kHeld');
const kFlushed = Symbol('kFlushed');
const kWanted = Symbol('kWanted');
const kPending = Symbol('kPending');

// Blocks on the pool at once, per stream: the pool's four threads also serve
// the file reads and writes of the same process.
const IN_FLIGHT = 3;

// Blocks from this size on go to the pool.
const POOL_FROM = 64 * 1024;

// The block as memory of the stream's own: the async call reads it after
// _transform has returned, when the caller may have reused its chunk.
function ownBlock(block, shared) {
  return shared ? Buffer.from(block) : block;
}

function isHighSurrogate(code) {
  return code >= 0xd800 && code <= 0xdbff;
}

class CodecStream extends Transform {
  // codec, codecAsync: bytes -> Buffer, and the same on the pool.
  constructor(codec, codecAsync, isCut, options = {}) {
    const { chunkSize, maxBuffer, [kPoolFrom]: poolFrom = POOL_FROM, ...streamOptions } = options;
    super({ ...streamOptions, decodeStrings: false, objectMode: false });
    this[kPoolFrom] = poolFrom;
    this[kChunker] = new Chunker(ownBlock, isCut, { chunkSize, maxBuffer });
    this[kCodec] = codec;
    this[kCodecAsync] = codecAsync;
    // Blocks on the pool, oldest first: { out, error, done }.
    this[kRunning] = [];
    this[kBytesOut] = 0;
    this[kBytesCoded] = 0;  // input bytes whose output is out
    this[kHeld] = null;     // the _transform callback while IN_FLIGHT blocks run
    this[kFlushed] = null;  // the _flush callback until the last block is out
    this[kWanted] = false;  // the reader asked for more and got nothing yet
    // A high surrogate that ended a string chunk waits for its low half.
    this[kHigh] = '';
    // Writes taken in this turn of the event loop, not yet coded.
    this[kPending] = { parts: [], size: 0, scheduled: false };
  }

  get bytesIn() { return taken(this); }
  get bytesOut() { return this[kBytesOut]; }

  // Writes that come in the same turn of the event loop (a pipe gives 64 KiB
  // a read, many reads a turn) are coded as one block, at the end of the
  // turn: large enough for the pool, and what has arrived still goes out at
  // once. While the pool is full, each write waits as before.
  _transform(chunk, encoding, callback) {
    let bytes;
    try {
      bytes = typeof chunk === 'string' ? stringBytes(this, chunk, encoding) : heldBefore(this, chunk);
    } catch (err) {
      callback(err);
      return;
    }
    const pending = this[kPending];
    if (this[kRunning].length < IN_FLIGHT && pending.size + bytes.length < this[kChunker].chunkSize) {
      // The caller may reuse its chunk once called back: ours is a copy.
      pending.parts.push(Buffer.from(bytes));
      pending.size += bytes.length;
      if (!pending.scheduled) {
        pending.scheduled = true;
        setImmediate(() => {
          pending.scheduled = false;
          try {
            takePending(this);
          } catch (err) {
            // Their callbacks have been called: the fault ends the stream.
            this.destroy(err);
            return;
          }
          drain(this);
        });
      }
      callback();
      return;
    }
    try {
      takePending(this);
      for (const block of this[kChunker].push(bytes)) start(this, block);
    } catch (err) {
      callback(err);
      return;
    }
    this[kHeld] = callback;
    drain(this);
  }

  // The reader wants more, and goes on wanting it until something is pushed
  // (what it takes now is still counted in readableLength, and it asks no
  // more until a push): the writer may go on if few blocks run.
  _read(size) {
    this[kWanted] = true;
    drain(this);
    super._read(size);
  }

  _flush(callback) {
    try {
      takePending(this);
      if (this[kHigh]) throw new codes.ERR_UNPAIRED_SURROGATE(taken(this));
      for (const block of this[kChunker].finish()) start(this, block);
    } catch (err) {
      callback(err);
      return;
    }
    this[kFlushed] = callback;
    drain(this);
  }
}

// Codes the writes held for the end of the turn.
function takePending(stream) {
  const pending = stream[kPending];
  if (pending.size === 0 || stream.destroyed) return;
  const bytes = pending.parts.length === 1 ? pending.parts[0] : Buffer.concat(pending.parts, pending.size);
  pending.parts = [];
  pending.size = 0;
  for (const block of stream[kChunker].push(bytes)) start(stream, block);
}

// Bytes written so far, coded or held for the end of the turn.
function taken(stream) {
  return stream[kChunker].bytesIn + stream[kPending].size;
}

function start(stream, block) {
  if (block.length < stream[kPoolFrom]) {
    stream[kRunning].push({ out: stream[kCodec](block), error: null, done: true, size: block.length });
    return;
  }
  const job = { out: null, error: null, done: false, size: block.length };
  stream[kRunning].push(job);
  stream[kCodecAsync](block).then((out) => { job.out = out; }, (err) => { job.error = err; })
    .then(() => {
      job.done = true;
      drain(stream);
    });
}

// Pushes the finished outputs that are next in order, then lets the writer or
// the end go on.
function drain(stream) {
  if (stream.destroyed) return;
  const running = stream[kRunning];
  while (running.length > 0 && running[0].done) {
    const job = running.shift();
    if (job.error) {
      stream.destroy(job.error);
      return;
    }
    stream[kBytesOut] += job.out.length;
    stream[kBytesCoded] += job.size;
    if (job.out.length > 0) stream[kWanted] = false;
    pushInPieces(stream, job.out);
  }
  // More input only while few blocks run and the output already made has
  // been taken: outputs come later than their callbacks, so the Transform's
  // own check of the readable side does not see them.
  if (stream[kHeld] && running.length < IN_FLIGHT &&
      (stream[kWanted] || stream.readableLength < stream.readableHighWaterMark)) {
    const callback = stream[kHeld];
    stream[kHeld] = null;
    callback();
  }
  if (stream[kFlushed] && running.length === 0) {
    const callback = stream[kFlushed];
    stream[kFlushed] = null;
    callback();
  }
}

// Hands on a block's output in pieces of at most the readable side's
// highWaterMark: views of one buffer, nothing copied. A mark below the
// longest character (0 is legal) still moves on: each piece then holds at
// least one whole character, as it must to make progress.
function pushInPieces(stream, bytes) {
  const size = stream.readableHighWaterMark;
  if (bytes.length <= size) {
    if (bytes.length > 0) stream.push(bytes);
    return;
  }
  if (size >= 4) {
    for (let start = 0; start < bytes.length; start += size) stream.push(bytes.subarray(start, start + size));
    return;
  }
  for (let start = 0; start < bytes.length;) {
    let end = start + Math.max(size, 1);
    // Continuation bytes (10xxxxxx) belong to the piece of their lead byte.
    while (end < bytes.length && (bytes[end] & 0xc0) === 0x80) end++;
    stream.push(bytes.subarray(start, end));
    start = end;
  }
}

// A held high surrogate can pair only with the low half that starts the next
// string: any bytes written in between leave it unpaired (pairing it later
// would put it after them, and join it to a character it never stood by).
// An empty write holds nothing and changes nothing.
function heldBefore(stream, chunk) {
  if (stream[kHigh] && chunk.length > 0) throw new codes.ERR_UNPAIRED_SURROGATE(taken(stream));
  return chunk;
}

// The UTF-8 bytes of a string chunk. A lone surrogate has none: it is refused
// rather than changed.
function stringBytes(stream, chunk, encoding) {
  if (encoding !== 'utf8' && encoding !== 'utf-8') return heldBefore(stream, Buffer.from(chunk, encoding));
  let text = stream[kHigh] + chunk;
  stream[kHigh] = '';
  if (text.length > 0 && isHighSurrogate(text.charCodeAt(text.length - 1))) {
    stream[kHigh] = text.slice(-1);
    text = text.slice(0, -1);
  }
  if (!text.isWellFormed()) {
    let i = 0;
    for (const ch of text) {
      const c = ch.charCodeAt(0);
      if (ch.length === 1 && c >= 0xd800 && c <= 0xdfff) break;
      i += ch.length;
    }
    throw new codes.ERR_UNPAIRED_SURROGATE(taken(stream) + Buffer.byteLength(text.slice(0, i)));
  }
  return Buffer.from(text, 'utf8');
}

function createCompressStream(options) {
  return new CodecStream(bytes.compressBytes, bytes.compressAsync, isCompressCut, options);
}

function createDecompressStream(options) {
  return new CodecStream(bytes.decompressBytes, bytes.decompressAsync, isDecompressCut, options);
}

module.exports = { createCompressStream, createDecompressStream };
