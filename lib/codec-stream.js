'use strict';
// Transform streams over the native codec. They take bytes (Buffer,
// Uint8Array) or strings and give Buffers of UTF-8; the output equals what
// compressText / decompressText give for the whole text at once.
//
// Blocks go to the byte module's async calls, a few at a time, so that the
// codec runs on the thread pool while the event loop reads and writes; the
// outputs are pushed in the order of their blocks.

const { Transform } = require('node:stream');
const bytes = require('../bytes.js');
const { Chunker } = require('./chunker.js');
const { isCompressCut, isDecompressCut } = require('./cuts.js');

function unpairedSurrogateError(offset) {
  const err = new Error(`unpaired surrogate in string input at byte offset ${offset}; ` +
    'it has no UTF-8 form');
  err.code = 'ERR_UNPAIRED_SURROGATE';
  err.offset = offset;
  return err;
}

function isHighSurrogate(code) {
  return code >= 0xd800 && code <= 0xdbff;
}

// Blocks on the pool at once, per stream: the pool's four threads also serve
// the file reads and writes of the same process.
const IN_FLIGHT = 3;

// The block as memory of the stream's own: the async call reads it after
// _transform has returned, when the caller may have reused its chunk.
function ownBlock(block, shared) {
  return shared ? Buffer.from(block) : block;
}

class CodecStream extends Transform {
  constructor(codec, isCut, options = {}) {
    const { chunkSize, maxBuffer, ...streamOptions } = options;
    super({ ...streamOptions, decodeStrings: false, objectMode: false });
    this._chunker = new Chunker(ownBlock, isCut, { chunkSize, maxBuffer });
    this._codec = codec;
    // Blocks on the pool, oldest first: { out, error, done }.
    this._running = [];
    this._bytesOut = 0;
    this._held = null;      // the _transform callback while IN_FLIGHT blocks run
    this._flushed = null;   // the _flush callback until the last block is out
    this._wanted = false;   // the reader asked for more and got nothing yet
    // A high surrogate that ended a string chunk waits for its low half.
    this._high = '';
  }

  get bytesIn() { return this._chunker.bytesIn; }
  get bytesOut() { return this._bytesOut; }

  _transform(chunk, encoding, callback) {
    try {
      const bytes = typeof chunk === 'string' ? this._stringBytes(chunk, encoding) : chunk;
      for (const block of this._chunker.push(bytes)) this._start(block);
    } catch (err) {
      callback(err);
      return;
    }
    this._held = callback;
    this._drain();
  }

  // The reader wants more, and goes on wanting it until something is pushed
  // (what it takes now is still counted in readableLength, and it asks no
  // more until a push): the writer may go on if few blocks run.
  _read(size) {
    this._wanted = true;
    this._drain();
    super._read(size);
  }

  _flush(callback) {
    try {
      if (this._high) throw unpairedSurrogateError(this._chunker.bytesIn);
      for (const block of this._chunker.finish()) this._start(block);
    } catch (err) {
      callback(err);
      return;
    }
    this._flushed = callback;
    this._drain();
  }

  _start(block) {
    const job = { out: null, error: null, done: false };
    this._running.push(job);
    this._codec(block).then((out) => { job.out = out; }, (err) => { job.error = err; })
      .then(() => {
        job.done = true;
        this._drain();
      });
  }

  // Pushes the finished outputs that are next in order, then lets the
  // writer or the end go on.
  _drain() {
    if (this.destroyed) return;
    while (this._running.length > 0 && this._running[0].done) {
      const job = this._running.shift();
      if (job.error) {
        this.destroy(job.error);
        return;
      }
      this._bytesOut += job.out.length;
      this._wanted = false;
      this.push(job.out);
    }
    // More input only while few blocks run and the output already made has
    // been taken: outputs come later than their callbacks, so the
    // Transform's own check of the readable side does not see them.
    if (this._held && this._running.length < IN_FLIGHT &&
        (this._wanted || this.readableLength < this.readableHighWaterMark)) {
      const callback = this._held;
      this._held = null;
      callback();
    }
    if (this._flushed && this._running.length === 0) {
      const callback = this._flushed;
      this._flushed = null;
      callback();
    }
  }

  _stringBytes(chunk, encoding) {
    if (encoding !== 'utf8' && encoding !== 'utf-8') {
      if (this._high) throw unpairedSurrogateError(this._chunker.bytesIn);
      return Buffer.from(chunk, encoding);
    }
    let text = this._high + chunk;
    this._high = '';
    if (text.length > 0 && isHighSurrogate(text.charCodeAt(text.length - 1))) {
      this._high = text.slice(-1);
      text = text.slice(0, -1);
    }
    if (!text.isWellFormed()) {
      let i = 0;
      for (const ch of text) {
        const c = ch.charCodeAt(0);
        if (ch.length === 1 && c >= 0xd800 && c <= 0xdfff) break;
        i += ch.length;
      }
      throw unpairedSurrogateError(this._chunker.bytesIn + Buffer.byteLength(text.slice(0, i)));
    }
    return Buffer.from(text, 'utf8');
  }
}

function createCompressStream(options) {
  return new CodecStream(bytes.compressAsync, isCompressCut, options);
}

function createDecompressStream(options) {
  return new CodecStream(bytes.decompressAsync, isDecompressCut, options);
}

module.exports = { createCompressStream, createDecompressStream };
