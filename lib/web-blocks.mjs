// The block cutting of the streams, for the WHATWG streams: the same bounds
// (chunkSize, maxBuffer) as the Node.js streams (lib/chunker.js), with the
// cut rules of lib/cuts.mjs (chosen by the stream) and the UTF-8 check of
// lib/utf8.mjs that the Node.js streams share, on plain Uint8Arrays. No
// Node.js API, so browsers load this file as it is.

import { codes } from './errors.mjs';
import { Utf8Checker } from './utf8.mjs';

const MiB = 1024 * 1024;
const DEFAULT_CHUNK_SIZE = 4 * MiB;
const DEFAULT_MAX_BUFFER = 64 * MiB;

function concat(pieces, length) {
  if (pieces.length === 1) return pieces[0];
  const all = new Uint8Array(length);
  let at = 0;
  for (const piece of pieces) {
    all.set(piece, at);
    at += piece.length;
  }
  return all;
}

// The fast check of each block: the WHATWG decoder, fatal on the first
// ill-formed sequence.
const fatal = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

function decoderIsUtf8(bytes) {
  try {
    fatal.decode(bytes);
    return true;
  } catch {
    return false;
  }
}

function sizeOption(value, name, fallback) {
  if (value === undefined) return fallback;
  if (!Number.isSafeInteger(value) || value < 1) throw new codes.ERR_OUT_OF_RANGE(name, value);
  return value;
}

// Cuts a stream into blocks at safe places and runs each through `codec`
// (bytes -> bytes, synchronous). Whatever has arrived goes out at once, up to
// its last safe cut. Held bytes are always the cutter's own memory: a writer
// may reuse its chunk once the write is taken.
export class BlockCutter {
  constructor(codec, isCut, options = {}, isUtf8 = decoderIsUtf8) {
    this.codec = codec;
    this.isCut = isCut;
    // As the Node.js streams size them: the bound on held bytes is checked a
    // block at a time, so a maxBuffer below the default chunk size lowers the
    // chunk with it, and one below a chunkSize asked for is refused.
    this.maxBuffer = sizeOption(options.maxBuffer, 'maxBuffer', DEFAULT_MAX_BUFFER);
    if (options.chunkSize === undefined) {
      this.chunkSize = Math.min(this.maxBuffer, DEFAULT_CHUNK_SIZE);
    } else {
      this.chunkSize = sizeOption(options.chunkSize, 'chunkSize');
      if (this.maxBuffer < this.chunkSize) {
        throw new codes.ERR_OUT_OF_RANGE('maxBuffer', this.maxBuffer, `at least the "chunkSize" option (${this.chunkSize})`);
      }
    }
    this.pieces = [];
    this.owned = 0;       // leading pieces that are memory of the cutter's own
    this.pending = 0;
    this.lastCut = 0;
    this.lastByte = -1;
    this.offset = 0;
    this.utf8 = new Utf8Checker(isUtf8);
  }

  // Takes the next bytes of the stream; returns the outputs now complete.
  push(bytes) {
    if (bytes.length === 0) return [];
    // The whole write is checked first: none of it goes out if any of it is
    // not UTF-8.
    this.utf8.push(bytes);
    const out = [];
    for (let start = 0; start < bytes.length; start += this.chunkSize) {
      this.take(bytes.length <= this.chunkSize ? bytes : bytes.subarray(start, start + this.chunkSize));
      if (this.lastCut > 0) out.push(this.emit(this.lastCut));
      else if (this.pending > this.maxBuffer) throw new codes.ERR_NO_SAFE_CUT(this.offset, this.maxBuffer);
    }
    for (let i = this.owned; i < this.pieces.length; i++) this.pieces[i] = this.pieces[i].slice();
    this.owned = this.pieces.length;
    return out;
  }

  take(bytes) {
    this.findCut(bytes);
    this.pieces.push(bytes);
    this.pending += bytes.length;
    this.lastByte = bytes[bytes.length - 1];
  }

  finish() {
    this.utf8.finish();
    return this.pending > 0 ? [this.emit(this.pending)] : [];
  }

  findCut(bytes) {
    for (let i = bytes.length - 1; i >= 1; i--) {
      if (this.isCut(bytes[i - 1], bytes[i])) {
        this.lastCut = this.pending + i;
        return;
      }
    }
    if (this.pending > 0 && this.isCut(this.lastByte, bytes[0])) this.lastCut = this.pending;
  }

  emit(cut) {
    const all = concat(this.pieces, this.pending);
    const rest = all.subarray(cut);
    this.pieces = rest.length > 0 ? [rest.slice()] : [];
    this.owned = this.pieces.length;
    this.pending = rest.length;
    this.offset += cut;
    this.lastCut = 0;
    return this.codec(all.subarray(0, cut));
  }
}
