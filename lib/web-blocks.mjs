// The block cutting of the streams, for the WHATWG streams: the same safe
// places to split a text, the same UTF-8 check of every write and the same
// bounds (chunkSize, maxBuffer) as the Node.js streams (lib/chunker.js,
// lib/cuts.js, lib/utf8.js), on plain Uint8Arrays. No Node.js API and no
// import but errors.mjs, so browsers load this file as it is.

import { codes } from './errors.mjs';

const MiB = 1024 * 1024;
const DEFAULT_CHUNK_SIZE = 4 * MiB;
const DEFAULT_MAX_BUFFER = 64 * MiB;

// Safe cuts (lib/cuts.js says why): compression may split between bytes x
// and y unless they are neighbours in some pattern; decompression at any
// character boundary.
const SPACE = 0x20;
const LINE_FEED = 0x0a;
const isLower = (b) => b >= 0x61 && b <= 0x7a;
const isAfterWord = (b) => b === SPACE || b === 0x2e || b === 0x2c || b === 0x29;
const isContinuation = (b) => (b & 0xc0) === 0x80;

export function isCompressCut(x, y) {
  if (isContinuation(y)) return false;
  if (isLower(x)) return !isLower(y) && !isAfterWord(y);
  if (x === SPACE) return y !== SPACE && !isLower(y);
  if (x === 0x28 /* ( */) return !isLower(y);
  if (x === LINE_FEED) return y !== LINE_FEED;
  return true;
}

export function isDecompressCut(x, y) {
  return !isContinuation(y);
}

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

// UTF-8 as the Unicode standard and the WHATWG decoder define it: the
// decoder does the fast check, the scan below finds where it failed.
const fatal = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

function decoderIsUtf8(bytes) {
  try {
    fatal.decode(bytes);
    return true;
  } catch {
    return false;
  }
}

function sequenceLength(lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xc2) return 0;
  if (lead < 0xe0) return 2;
  if (lead < 0xf0) return 3;
  if (lead < 0xf5) return 4;
  return 0;
}

function secondByteOk(lead, b) {
  switch (lead) {
    case 0xe0: return b >= 0xa0 && b <= 0xbf;
    case 0xed: return b >= 0x80 && b <= 0x9f;
    case 0xf0: return b >= 0x90 && b <= 0xbf;
    case 0xf4: return b >= 0x80 && b <= 0x8f;
    default: return b >= 0x80 && b <= 0xbf;
  }
}

// Offset of the first ill-formed sequence in bytes[0, end), or -1.
function firstInvalid(bytes, end) {
  for (let i = 0; i < end;) {
    const lead = bytes[i];
    if (lead < 0x80) {
      i++;
      continue;
    }
    const n = sequenceLength(lead);
    if (n === 0 || i + 1 >= end || !secondByteOk(lead, bytes[i + 1])) return i;
    for (let k = 2; k < n; k++) if (i + k >= end || !isContinuation(bytes[i + k])) return i;
    i += n;
  }
  return -1;
}

// Bytes at the end that begin a sequence the next bytes may complete (0 to 3).
function incompleteTail(bytes) {
  const len = bytes.length;
  for (let k = 1; k <= 3 && k <= len; k++) {
    const b = bytes[len - k];
    if (isContinuation(b)) continue;
    const n = sequenceLength(b);
    if (n <= k) return 0;
    if (k >= 2 && !secondByteOk(b, bytes[len - k + 1])) return 0;
    return k;
  }
  return 0;
}

class Utf8Checker {
  constructor(isUtf8) {
    this.isUtf8 = isUtf8;
    this.offset = 0;
    this.open = new Uint8Array(0);
  }

  // Checks a block whose first byte is at stream offset `base`; returns the
  // length of its unfinished tail.
  check(bytes, base) {
    const tail = incompleteTail(bytes);
    const end = bytes.length - tail;
    if (this.isUtf8(bytes.subarray(0, end))) return tail;
    const at = firstInvalid(bytes, end);
    throw new codes.ERR_INVALID_UTF8(base + at, `byte 0x${bytes[at].toString(16).padStart(2, '0')}`);
  }

  push(bytes) {
    const base = this.offset;
    this.offset += bytes.length;
    let rest = bytes;
    let restBase = base;
    if (this.open.length > 0) {
      const open = this.open;
      const joined = concat([open, bytes.subarray(0, 4 - open.length)], open.length + Math.min(bytes.length, 4 - open.length));
      const tail = this.check(joined, base - open.length);
      const used = joined.length - tail - open.length;
      if (used < 0) {
        this.open = joined.slice();
        return;
      }
      rest = bytes.subarray(used);
      restBase = base + used;
    }
    const tail = this.check(rest, restBase);
    this.open = rest.slice(rest.length - tail);
  }

  finish() {
    if (this.open.length > 0) {
      throw new codes.ERR_INVALID_UTF8(this.offset - this.open.length, 'sequence cut off by the end of the input');
    }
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
