'use strict';
// Transform streams over the native codec. They take bytes (Buffer,
// Uint8Array) or strings and give Buffers of UTF-8, at most
// readableHighWaterMark bytes each, as zlib's streams do; the output equals
// what compressText / decompressText give for the whole text at once.

const { Transform } = require('node:stream');
const native = require('../index.js');
const { Chunker } = require('./chunker.js');
const { isCompressCut, isDecompressCut } = require('./cuts.js');
const { codes } = require('./errors.js');

const kChunker = Symbol('kChunker');
const kHigh = Symbol('kHigh');

function isHighSurrogate(code) {
  return code >= 0xd800 && code <= 0xdbff;
}

class CodecStream extends Transform {
  constructor(codec, isCut, options = {}) {
    const { chunkSize, maxBuffer, ...streamOptions } = options;
    super({ ...streamOptions, decodeStrings: false, objectMode: false });
    this[kChunker] = new Chunker(codec, isCut, { chunkSize, maxBuffer });
    // A high surrogate that ended a string chunk waits for its low half.
    this[kHigh] = '';
  }

  get bytesIn() { return this[kChunker].bytesIn; }
  get bytesOut() { return this[kChunker].bytesOut; }

  _transform(chunk, encoding, callback) {
    try {
      const bytes = typeof chunk === 'string' ? stringBytes(this, chunk, encoding) : chunk;
      for (const out of this[kChunker].push(bytes)) pushInPieces(this, out);
      callback();
    } catch (err) {
      callback(err);
    }
  }

  _flush(callback) {
    try {
      if (this[kHigh]) throw new codes.ERR_UNPAIRED_SURROGATE(this[kChunker].bytesIn);
      for (const out of this[kChunker].finish()) pushInPieces(this, out);
      callback();
    } catch (err) {
      callback(err);
    }
  }
}

// Hands on a block's output in pieces of at most the readable side's
// highWaterMark: views of one buffer, nothing copied.
function pushInPieces(stream, bytes) {
  const size = stream.readableHighWaterMark;
  if (bytes.length <= size) {
    if (bytes.length > 0) stream.push(bytes);
    return;
  }
  for (let start = 0; start < bytes.length; start += size) stream.push(bytes.subarray(start, start + size));
}

// The UTF-8 bytes of a string chunk. A lone surrogate has none: it is refused
// rather than changed.
function stringBytes(stream, chunk, encoding) {
  if (encoding !== 'utf8' && encoding !== 'utf-8') {
    if (stream[kHigh]) throw new codes.ERR_UNPAIRED_SURROGATE(stream[kChunker].bytesIn);
    return Buffer.from(chunk, encoding);
  }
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
    throw new codes.ERR_UNPAIRED_SURROGATE(stream[kChunker].bytesIn + Buffer.byteLength(text.slice(0, i)));
  }
  return Buffer.from(text, 'utf8');
}

function createCompressStream(options) {
  return new CodecStream(native.compressText, isCompressCut, options);
}

function createDecompressStream(options) {
  return new CodecStream(native.decompressText, isDecompressCut, options);
}

module.exports = { createCompressStream, createDecompressStream };
