// UTF-8 checks for byte streams. Well-formed means what the Unicode standard
// and the WHATWG decoder accept: no overlong forms, no surrogates, nothing
// above U+10FFFF. A host's fast check (buffer.isUtf8, or a fatal
// TextDecoder) says whether a block is well-formed; the slow scan here runs
// only to find where a check failed. No Node.js API, so browsers load this
// file as it is (lib/web-blocks.mjs); lib/utf8.js loads it into CommonJS.

import { codes } from './errors.mjs';

// Length of the sequence that `lead` starts, or 0 if it cannot start one.
function sequenceLength(lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xc2) return 0;
  if (lead < 0xe0) return 2;
  if (lead < 0xf0) return 3;
  if (lead < 0xf5) return 4;
  return 0;
}

// The first continuation byte is narrower for some leads; the rest are 80..BF.
function secondByteOk(lead, b) {
  switch (lead) {
    case 0xe0: return b >= 0xa0 && b <= 0xbf;
    case 0xed: return b >= 0x80 && b <= 0x9f;
    case 0xf0: return b >= 0x90 && b <= 0xbf;
    case 0xf4: return b >= 0x80 && b <= 0x8f;
    default: return b >= 0x80 && b <= 0xbf;
  }
}

function isContinuation(b) {
  return (b & 0xc0) === 0x80;
}

// Offset of the first byte of the first ill-formed sequence in bytes[start, end),
// or -1. A sequence cut off by `end` counts as ill-formed.
export function firstInvalid(bytes, start = 0, end = bytes.length) {
  let i = start;
  while (i < end) {
    const lead = bytes[i];
    if (lead < 0x80) { i++; continue; }
    const n = sequenceLength(lead);
    if (n === 0 || i + 1 >= end || !secondByteOk(lead, bytes[i + 1])) return i;
    for (let k = 2; k < n; k++) {
      if (i + k >= end || !isContinuation(bytes[i + k])) return i;
    }
    i += n;
  }
  return -1;
}

// Number of bytes at the end of `bytes` that begin a sequence which the next
// bytes may still complete (0 to 3). A prefix that is already ill-formed gives
// 0, so that the check of the rest reports it at once.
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

function describeAt(bytes, i) {
  return `byte 0x${bytes[i].toString(16).padStart(2, '0')}`;
}

function concat(a, b) {
  const all = new Uint8Array(a.length + b.length);
  all.set(a, 0);
  all.set(b, a.length);
  return all;
}

// Checks a stream block by block with `isUtf8` (bytes -> boolean); a
// sequence split between two blocks is finished with the next block.
export class Utf8Checker {
  constructor(isUtf8) {
    this.isUtf8 = isUtf8;
    this.offset = 0;                // stream offset of the next block
    this.open = new Uint8Array(0);  // unfinished sequence at the end of the last block
  }

  // Checks a block whose first byte is at stream offset `base`; returns the
  // length of the trailing incomplete sequence (left for the next block), or
  // throws an error naming the stream offset of the fault.
  check(bytes, base) {
    const tail = incompleteTail(bytes);
    const end = bytes.length - tail;
    if (this.isUtf8(bytes.subarray(0, end))) return tail;
    const at = firstInvalid(bytes, 0, end);
    throw new codes.ERR_INVALID_UTF8(base + at, describeAt(bytes, at));
  }

  push(bytes) {
    const base = this.offset;
    this.offset += bytes.length;
    let rest = bytes;
    let restBase = base;
    if (this.open.length > 0) {
      const open = this.open;
      const joined = concat(open, bytes.subarray(0, 4 - open.length));
      const tail = this.check(joined, base - open.length);
      const used = joined.length - tail - open.length;
      if (used < 0) {
        // Too few bytes came to finish the sequence.
        this.open = joined;
        return;
      }
      rest = bytes.subarray(used);
      restBase = base + used;
    }
    const tail = this.check(rest, restBase);
    // A copy of its own (a Buffer's slice() would be a view): the writer may
    // reuse its chunk once the write is taken.
    this.open = new Uint8Array(tail);
    this.open.set(rest.subarray(rest.length - tail));
  }

  // Throws if the stream ended inside a sequence.
  finish() {
    if (this.open.length > 0) {
      throw new codes.ERR_INVALID_UTF8(this.offset - this.open.length, 'sequence cut off by the end of the input');
    }
  }
}
