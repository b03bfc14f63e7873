'use strict';
// Cuts a byte stream into blocks at safe places, checks that every byte is
// well-formed UTF-8 before it is used, and runs each block through a byte
// function of the native module. Whatever has arrived goes out at once, up to
// the last safe cut in it; only the few bytes after that cut wait for the
// rest. A block is at most about `chunkSize` bytes, so memory stays near it
// whatever the length of the stream or of one write.

const { Utf8Checker } = require('./utf8.js');
const { codes } = require('./errors.js');

const MiB = 1024 * 1024;
const DEFAULT_CHUNK_SIZE = 4 * MiB;
const DEFAULT_MAX_BUFFER = 64 * MiB;

function sizeOption(value, name, fallback) {
  if (value === undefined) return fallback;
  if (!Number.isSafeInteger(value) || value < 1) throw new codes.ERR_OUT_OF_RANGE(name, value);
  return value;
}

class Chunker {
  // codec(block, shared): bytes -> Buffer, `shared` when the block is memory
  // of the caller's (not a copy); isCut(x, y): may the stream be split between
  // byte x and byte y? options: chunkSize, maxBuffer, defaultChunkSize (the
  // chunk size where none is given), cutKeeps.
  constructor(codec, isCut, options = {}) {
    this.codec = codec;
    this.isCut = isCut;
    // The bound on held bytes is checked a block at a time, so a block is
    // never larger than it: a maxBuffer below the default chunk size lowers
    // the chunk with it, and one below a chunkSize asked for is refused.
    this.maxBuffer = sizeOption(options.maxBuffer, 'maxBuffer', DEFAULT_MAX_BUFFER);
    if (options.chunkSize === undefined) {
      this.chunkSize = Math.min(this.maxBuffer, options.defaultChunkSize ?? DEFAULT_CHUNK_SIZE);
    } else {
      this.chunkSize = sizeOption(options.chunkSize, 'chunkSize');
      if (this.maxBuffer < this.chunkSize) {
        throw new codes.ERR_OUT_OF_RANGE('maxBuffer', this.maxBuffer,
          `at least the "chunkSize" option (${this.chunkSize})`);
      }
    }
    // The tokenizer whose counts the cuts keep as well, named when no cut is
    // found; undefined where only compression matters.
    this.cutKeeps = options.cutKeeps;
    this.pieces = [];
    this.pending = 0;     // bytes held in pieces
    this.lastCut = 0;     // latest safe cut in the held bytes, 0 for none
    this.lastByte = -1;   // last byte held, the left side of the next pair
    this.offset = 0;      // stream offset of the first held byte
    this.utf8 = new Utf8Checker();
    this.bytesIn = 0;
    this.bytesOut = 0;
  }

  // Takes the next bytes of the stream; returns the output now complete.
  push(bytes) {
    if (bytes.length === 0) return [];
    // The whole write is checked first: no block of it goes out if any of it
    // is not UTF-8.
    this.utf8.push(bytes);
    const out = [];
    for (let start = 0; start < bytes.length; start += this.chunkSize) {
      this.take(bytes.length <= this.chunkSize ? bytes : bytes.subarray(start, start + this.chunkSize));
      if (this.lastCut > 0) out.push(this.emit(this.lastCut));
      else if (this.pending > this.maxBuffer) {
        throw new codes.ERR_NO_SAFE_CUT(this.offset, this.maxBuffer, this.cutKeeps);
      }
    }
    return out;
  }

  take(bytes) {
    this.findCut(bytes);
    this.pieces.push(bytes);
    this.pending += bytes.length;
    this.bytesIn += bytes.length;
    this.lastByte = bytes[bytes.length - 1];
  }

  // Ends the stream; returns the rest of the output.
  finish() {
    this.utf8.finish();
    return this.pending > 0 ? [this.emit(this.pending)] : [];
  }

  // Looks for the latest safe cut among the pairs that `bytes` adds.
  findCut(bytes) {
    for (let i = bytes.length - 1; i >= 1; i--) {
      if (this.isCut(bytes[i - 1], bytes[i])) {
        this.lastCut = this.pending + i;
        return;
      }
    }
    if (this.pending > 0 && this.isCut(this.lastByte, bytes[0])) this.lastCut = this.pending;
  }

  // Runs the first `cut` held bytes through the codec.
  emit(cut) {
    // One piece is the caller's own memory; several are joined into ours.
    const shared = this.pieces.length === 1;
    const all = shared ? this.pieces[0] : Buffer.concat(this.pieces, this.pending);
    const rest = all.subarray(cut);
    this.pieces = rest.length > 0 ? [Buffer.from(rest)] : [];
    this.pending = rest.length;
    this.offset += cut;
    this.lastCut = 0;
    // Bytes to bytes: no string is made on the way.
    const out = this.codec(all.subarray(0, cut), shared);
    this.bytesOut += out.length;
    return out;
  }
}

module.exports = { Chunker };
