// The five functions of glyph-codec on the WebAssembly build of its C++ core:
// strings go in as UTF-8 with TextEncoder.encodeInto (which, like the native
// add-on, reads a lone surrogate as U+FFFD) and come out with TextDecoder.
// Arguments are taken and refused as the native add-on takes them
// (lib/wasm-refusals.mjs), and so is a result that is longer than a string
// can be. No Node.js API is used, so browsers and bundlers load this file as
// it is (glyph-codec/wasm); lib/wasm-backend.js loads it into CommonJS.

import { callError, codes } from './errors.mjs';
import {
  defaultIsError, refusals, typedArrayBuffer, typedArrayLength, typedArrayOf, typedArrayOffset, wellFormed,
} from './wasm-refusals.mjs';

const SMALL_TEXT_UNITS = 1 << 24;
// Decompression in one pass up to this many units: room for the longest
// expansion of 64 Ki units stays under 1 MiB of the module's memory.
const ONE_PASS_UNITS = 1 << 16;
// What glyph_try_decompress_utf16_to_latin1 gives for a result that is not
// Latin-1: the largest 32-bit size.
const NOT_LATIN1 = 0xFFFFFFFF;

const encoder = new TextEncoder();
// ignoreBOM: a leading U+FEFF is text like any other, not a mark to drop.
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });

// Exact UTF-8 length of a string, lone surrogates counting as U+FFFD.
function utf8Length(text) {
  let bytes = text.length;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) continue;
    if (unit < 0x800) {
      bytes += 1;
    } else if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.length &&
               (text.charCodeAt(i + 1) & 0xFC00) === 0xDC00) {
      bytes += 2;  // a pair: two units, four bytes
      i++;
    } else {
      bytes += 2;
    }
  }
  return bytes;
}

// Number of UTF-16 units of valid UTF-8 bytes: one per character, two for
// those of four bytes.
function utf16Length(bytes) {
  let units = 0;
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i];
    if ((b & 0xC0) !== 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The engine's limit on the length of a string in UTF-16 units, as the
// native add-on applies it: V8's, which is smaller on 32-bit hosts.
function maxStringUnits(facts) {
  const arch = globalThis.process?.arch;
  return arch === 'ia32' || arch === 'arm' ? facts.maxStringUnits.pointer32
    : facts.maxStringUnits.pointer64;
}

// A memory grown past this by one call is let go with its instance: a
// WebAssembly memory never shrinks, and one large call would otherwise keep
// its size for the life of the page or process. Calls of up to about 1 MB
// stay below it and keep their instance.
const KEEP_MEMORY_BYTES = 8 * 1024 * 1024;

// The copies of the UTF-16 road (host.utf16 below) on a runtime's Buffer
// class (Node.js's, Bun's): its own slice and write methods of each
// encoding, on a Buffer over the module's memory (one per ArrayBuffer: a
// memory that grows gets a new one). They copy the units as they are, where
// TextDecoder decodes UTF-8, and skip the argument handling of write() and
// toString(), which is most of a short call's cost. null where the methods
// are missing, and on Deno, whose Buffer copies UTF-16 in JavaScript a unit
// at a time, far slower than its TextEncoder: there the UTF-8 road is the
// fast one.
export function bufferStrings(BufferClass) {
  if (typeof BufferClass !== 'function' || typeof globalThis.Deno?.version?.deno === 'string') return null;
  const { ucs2Write, ucs2Slice, latin1Slice } = BufferClass.prototype ?? {};
  if (![ucs2Write, ucs2Slice, latin1Slice, BufferClass.from].every((fn) => typeof fn === 'function')) return null;
  const views = new WeakMap();
  const viewOf = (buffer) => {
    let view = views.get(buffer);
    if (view === undefined) views.set(buffer, (view = BufferClass.from(buffer)));
    return view;
  };
  return Object.freeze({
    write: (buffer, offset, text) => Reflect.apply(ucs2Write, viewOf(buffer), [text, offset, text.length * 2]),
    read: (buffer, offset, units) => Reflect.apply(ucs2Slice, viewOf(buffer), [offset, offset + units * 2]),
    readLatin1: (buffer, offset, length) => Reflect.apply(latin1Slice, viewOf(buffer), [offset, offset + length]),
  });
}

// Builds the codec on an instance of the module: `text`, the five functions
// of the package entry, `bytes`, the byte functions of glyph-codec/bytes on
// Uint8Arrays, and `facts`, the table that both backends are built from.
// `host` may give utf16 (the copies of the UTF-16 road, bufferStrings),
// isNativeError (the engine's test for an Error object),
// newBytes(length) (the kind of Uint8Array that byte results come in, such as
// a Buffer), maxBytes (the most bytes such a result may hold) and renew() (a fresh instance of the same module: then an
// instance whose memory a call grew past KEEP_MEMORY_BYTES is dropped at the
// end of that call and a fresh one made at the start of the next).
export function createCodec(instance, host = {}) {
  let wasm = null;
  const attach = (fresh) => {
    wasm = fresh.exports;
    // A reactor module: its static constructors run once, before any call.
    wasm._initialize();
  };
  attach(instance);
  // Runs `work` on a live instance.
  function onModule(work) {
    if (wasm === null) attach(host.renew());
    try {
      return work();
    } finally {
      if (host.renew && wasm.memory.buffer.byteLength > KEEP_MEMORY_BYTES) wasm = null;
    }
  }
  const bytesOf = () => new Uint8Array(wasm.memory.buffer);
  const newBytes = host.newBytes ?? ((length) => new Uint8Array(length));
  // write(buffer, offset, text) copies a string's units to the module's
  // memory; read(buffer, offset, units) and readLatin1(buffer, offset,
  // length) make strings of units or Latin-1 bytes there (bufferStrings).
  const utf16 = host.utf16 ?? null;

  function allocate(size) {
    // Addresses and sizes come back as signed 32-bit numbers: >>> 0 makes
    // those past 2 GiB positive again.
    const pointer = size > 0xFFFFFFFF ? 0 : wasm.glyph_alloc(size) >>> 0;
    if (pointer === 0) throw new codes.ERR_GLYPH_CODEC_OUT_OF_MEMORY(size);
    return pointer;
  }

  const decode = (pointer, length) => decoder.decode(bytesOf().subarray(pointer, pointer + length));

  // A text that the module keeps and hands over as an address and a length.
  function moduleText(getter) {
    const lengthSlot = allocate(4);
    try {
      const pointer = getter(lengthSlot) >>> 0;
      return decode(pointer, new DataView(wasm.memory.buffer).getUint32(lengthSlot, true));
    } finally {
      wasm.glyph_free(lengthSlot);
    }
  }

  const facts = JSON.parse(moduleText(wasm.glyph_facts));
  const maxUnitsPerUnit = wasm.glyph_max_units_per_unit();
  const { expectString, notBytes } = refusals(facts, host.isNativeError ?? defaultIsError);
  const MAX_STRING_UNITS = maxStringUnits(facts);
  const { invalidArg, genericFailure } = facts.codes;
  const textTooLong = (units) =>
    callError(units > 2147483647 ? invalidArg : genericFailure, facts.textToJsFailed);

  // Copies `text` into the module's memory as UTF-8 and runs `use` on it.
  // Up to 16 Mi units the room is the most that many units can take (three
  // bytes each), which spares counting them; longer texts get their exact
  // length, so that the module's 4 GiB go as far as they can.
  function withUtf8(text, use) {
    const capacity = text.length <= SMALL_TEXT_UNITS ? text.length * 3 : utf8Length(text);
    const pointer = allocate(capacity);
    try {
      const { written } = encoder.encodeInto(text, bytesOf().subarray(pointer, pointer + capacity));
      return use(pointer, written);
    } finally {
      wasm.glyph_free(pointer);
    }
  }

  // Copies the bytes of a Uint8Array into the module's memory and runs `use`
  // on them. The view is made from the array's own slots, so that getters the
  // caller redefined are not consulted, and its length is fixed first: a
  // SharedArrayBuffer that another thread rewrites meanwhile gives some
  // version of its bytes, never a write past the copy.
  function withBytes(array, use) {
    const length = Reflect.apply(typedArrayLength, array, []);
    const pointer = allocate(length);
    try {
      if (length > 0) {
        const view = new Uint8Array(Reflect.apply(typedArrayBuffer, array, []),
          Reflect.apply(typedArrayOffset, array, []), length);
        bytesOf().set(view, pointer);
      }
      return use(pointer, length);
    } finally {
      wasm.glyph_free(pointer);
    }
  }

  function copyOut(pointer, length) {
    const out = newBytes(length);
    out.set(bytesOf().subarray(pointer, pointer + length));
    return out;
  }

  // Copies `text` into the module's memory as UTF-16 units and runs `use`
  // on them; only where the host can copy strings as UTF-16.
  function withUtf16(text, use) {
    const pointer = allocate(text.length * 2);
    try {
      utf16.write(wasm.memory.buffer, pointer, text);
      return use(pointer, text.length);
    } finally {
      wasm.glyph_free(pointer);
    }
  }

  // Strings take the UTF-16 road at every length where the host has one: a
  // text the engine holds takes at most 1 GiB of the module's memory as
  // UTF-16, and copying its units costs less than encoding and decoding
  // UTF-8, or counting its UTF-8 bytes first.
  function compressText(text) {
    text = expectString(text);
    // Never longer than its input, so compressed in place.
    if (utf16 !== null) {
      return onModule(() => withUtf16(text, (pointer, units) =>
        utf16.read(wasm.memory.buffer, pointer, wasm.glyph_compress_utf16(pointer, units) >>> 0)));
    }
    return onModule(() => withUtf8(text, (pointer, length) =>
      decode(pointer, wasm.glyph_compress(pointer, length) >>> 0)));
  }

  // decompressText on UTF-16 units. Up to ONE_PASS_UNITS units, a Latin-1
  // result (the usual one) is measured and made in one pass, into room for
  // the longest expansion; where a unit of it does not fit Latin-1, a first
  // pass measures.
  function decompressUtf16(text) {
    return onModule(() => withUtf16(text, (pointer, units) => {
      if (units <= ONE_PASS_UNITS) {
        const room = allocate(units * maxUnitsPerUnit);
        try {
          const written = wasm.glyph_try_decompress_utf16_to_latin1(pointer, units, room) >>> 0;
          if (written !== NOT_LATIN1) {
            // The same length: no glyph, so the text is its own expansion.
            return written === units ? text : utf16.readLatin1(wasm.memory.buffer, room, written);
          }
        } finally {
          wasm.glyph_free(room);
        }
      }
      const measured = wasm.glyph_decompressed_size_utf16(pointer, units);
      const size = Math.floor(measured / 4), flags = measured % 4;
      // Every glyph becomes a word of three letters or more, so the same
      // number of units means no glyph: with no lone surrogate either, the
      // text is its own expansion.
      if (size === units && !(flags & 2)) return text;
      if (size > MAX_STRING_UNITS) throw textTooLong(size);
      const latin1 = (flags & 1) !== 0;
      const out = allocate(latin1 ? size : size * 2);
      try {
        if (latin1) {
          return utf16.readLatin1(wasm.memory.buffer, out,
            wasm.glyph_decompress_utf16_to_latin1(pointer, units, out) >>> 0);
        }
        return utf16.read(wasm.memory.buffer, out, wasm.glyph_decompress_utf16(pointer, units, out) >>> 0);
      } finally {
        wasm.glyph_free(out);
      }
    }));
  }

  // Runs `use` on the expansion of `length` bytes at `pointer`, in the
  // module's memory; `check(size)` may refuse it before it is made.
  function withExpansion(pointer, length, check, use) {
    const size = wasm.glyph_decompressed_size(pointer, length);
    check(size);
    const out = allocate(size);
    try {
      return use(out, wasm.glyph_decompress(pointer, length, out) >>> 0);
    } finally {
      wasm.glyph_free(out);
    }
  }

  function decompressText(text) {
    text = expectString(text);
    // Its result is refused before it is made when no string could hold it.
    if (utf16 !== null) return decompressUtf16(text);
    // No glyph: every character stays, lone surrogates becoming U+FFFD.
    if (!hasGlyph(text)) return wellFormed(text);
    return onModule(() => withUtf8(text, (pointer, length) => withExpansion(pointer, length, (size) => {
      // Each glyph adds at least its word's length less one byte in units:
      // refuse before building a result that no string could hold.
      const atLeast = text.length + (size - length);
      if (atLeast > MAX_STRING_UNITS || size > 0xFFFFFFFF) throw textTooLong(atLeast);
    }, (out, written) => {
      // Never more units than bytes: count them only when that could matter.
      if (written > MAX_STRING_UNITS) {
        const units = utf16Length(bytesOf().subarray(out, out + written));
        if (units > MAX_STRING_UNITS) throw textTooLong(units);
      }
      return decode(out, written);
    })));
  }

  function estimateTokens(text) {
    const bytes = utf8Length(expectString(text));
    return onModule(() => wasm.glyph_estimate_tokens(bytes) >>> 0);
  }

  function calculateCompressionRatio(uncompressed, compressed) {
    const before = utf8Length(expectString(uncompressed));
    const after = utf8Length(expectString(compressed));
    return onModule(() => wasm.glyph_compression_ratio(before, after));
  }

  // The descriptor texts, NUL-separated: version, backend, capabilities.
  const [version, backend, ...capabilities] = moduleText(wasm.glyph_info).split('\0').slice(0, -1);
  // Whether a text holds any of the table's glyphs, most frequent first. No
  // regular expression: a match would leave the text in the engine's legacy
  // RegExp.input, held until some other expression matches.
  const glyphs = [...new Set(moduleText(wasm.glyph_glyphs))];
  const hasGlyph = (text) => glyphs.some((glyph) => text.includes(glyph));

  function getCompressionInfo() {
    return { version, backend, capabilities: [...capabilities] };
  }

  // The byte functions: a Uint8Array (a Buffer is one) in, a new one out.
  // Bytes that are not UTF-8 pass through as they are.
  function bytesArgument(value, expected) {
    const typed = typedArrayOf(value);
    if (typed && typed.kind === 'Uint8Array') return value;
    throw notBytes(value, expected);
  }

  function compressBytes(bytes) {
    bytesArgument(bytes, facts.bytesRefusal.bytes);
    return onModule(() => withBytes(bytes, (pointer, length) => {
      const written = wasm.glyph_compress(pointer, length) >>> 0;
      // As the add-on makes it: memory of the input's length, the result
      // its first part.
      const out = newBytes(length).subarray(0, written);
      out.set(bytesOf().subarray(pointer, pointer + written));
      return out;
    }));
  }

  // A result past the host's limit on a Uint8Array (host.maxBytes) is
  // refused once measured, before it is made, as the add-on refuses it.
  const maxBytes = host.maxBytes ?? Infinity;
  function decompressBytes(bytes) {
    bytesArgument(bytes, facts.bytesRefusal.bytes);
    return onModule(() => withBytes(bytes, (pointer, length) => withExpansion(pointer, length, (size) => {
      if (size > maxBytes) throw new codes.ERR_BUFFER_TOO_LARGE(maxBytes);
    }, copyOut)));
  }

  // The input of an asynchronous call, checked and taken now (a string as it
  // is, bytes as a copy), and the call that gives its result later.
  function deferred(input, onText, onBytes) {
    if (typeof input === 'string') return () => onText(input);
    bytesArgument(input, facts.bytesRefusal.textOrBytes);
    const copy = onModule(() => withBytes(input, copyOut));
    return () => onBytes(copy);
  }

  // In the order of the native add-ons' exports, from the same list.
  function exportsOf(names, functions) {
    return Object.fromEntries(names.map((name) => {
      if (typeof functions[name] !== 'function') throw new Error(`glyph-codec: no WebAssembly ${name}`);
      return [name, functions[name]];
    }));
  }

  return {
    text: exportsOf(facts.exports.glyph_codec,
      { compressText, decompressText, estimateTokens, getCompressionInfo, calculateCompressionRatio }),
    bytes: exportsOf(facts.exports.glyph_codec_bytes, {
      compressBytes,
      decompressBytes,
      // These give a function that makes the result: the caller decides
      // when and where it runs.
      compressAsync: (input) => deferred(input, compressText, compressBytes),
      decompressAsync: (input) => deferred(input, decompressText, decompressBytes),
    }),
    facts,
  };
}
