// The five functions of glyph-codec on the WebAssembly build of its C++ core:
// strings go in as UTF-8 with TextEncoder.encodeInto (which, like the native
// add-on, reads a lone surrogate as U+FFFD) and come out with TextDecoder.
// Arguments are taken and refused as the native add-on takes them: the same
// Error codes and messages for non-strings, the same refusal of a result that
// is longer than a string can be. No Node.js API is used, so browsers and
// bundlers load this file as it is (glyph-codec/wasm); lib/wasm-backend.js
// loads it into CommonJS.

import { codes, callError } from './errors.mjs';

// The engine's limit on the length of a string in UTF-16 units, as the
// native add-on applies it (V8's on 64-bit hosts).
const MAX_STRING_UNITS = 2 ** 29 - 24;
const SMALL_TEXT_UNITS = 1 << 24;
const TEXT_TO_JS_FAILED = 'Failed to convert std::string to a JavaScript string';

const encoder = new TextEncoder();
// ignoreBOM: a leading U+FEFF is text like any other, not a mark to drop.
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });

// What the native add-on makes of a JavaScript string that holds a lone
// surrogate: U+FFFD in its place.
function wellFormed(text) {
  if (typeof text.toWellFormed === 'function') return text.toWellFormed();
  return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g,
                      '\uFFFD');
}

// A value that is not a string, rendered as the refusal message shows it. A
// rendering that throws (a toJSON or a getter of the caller) throws that
// exception; one that gives no text is refused with an empty message.
function describe(value) {
  switch (typeof value) {
    case 'undefined': return 'Undefined';
    case 'boolean': return `Boolean ${value} `;
    case 'number': return `Number ${String(value)} `;
    case 'symbol': return 'Symbol';
    case 'string': return 'String';
    case 'function': {
      const name = value.name;
      if (typeof name !== 'string') throw callError('StringExpected', '');
      return `function ${name === '' ? 'anonymous' : wellFormed(name)}(..) `;
    }
    case 'object': {
      if (value === null) return 'Null';
      const json = JSON.stringify(value);
      if (typeof json !== 'string') throw callError('StringExpected', '');
      return `Object ${json}`;
    }
    default: return 'Unknown';
  }
}

function expectString(value) {
  if (typeof value === 'string') return value;
  throw callError('StringExpected',
    `Failed to convert JavaScript value \`${describe(value)}\` to std::string`);
}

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

function textTooLong(units) {
  return callError(units > 2147483647 ? 'InvalidArg' : 'GenericFailure', TEXT_TO_JS_FAILED);
}

// Builds the five functions on an instance of the module.
export function createCodec(instance) {
  const wasm = instance.exports;
  // A reactor module: its static constructors run once, before any call.
  wasm._initialize();
  const bytesOf = () => new Uint8Array(wasm.memory.buffer);

  function allocate(size) {
    // Addresses and sizes come back as signed 32-bit numbers: >>> 0 makes
    // those past 2 GiB positive again.
    const pointer = wasm.glyph_alloc(size) >>> 0;
    if (pointer === 0) throw new codes.ERR_GLYPH_CODEC_OUT_OF_MEMORY(size);
    return pointer;
  }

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

  const decode = (pointer, length) => decoder.decode(bytesOf().subarray(pointer, pointer + length));

  function compressText(text) {
    text = expectString(text);
    // Never longer than its input, so compressed in place.
    return withUtf8(text, (pointer, length) => decode(pointer, wasm.glyph_compress(pointer, length) >>> 0));
  }

  function decompressText(text) {
    text = expectString(text);
    // No glyph: every character stays, lone surrogates becoming U+FFFD.
    if (!hasGlyph.test(text)) return wellFormed(text);
    return withUtf8(text, (pointer, length) => {
      const size = wasm.glyph_decompressed_size(pointer, length);
      // Each glyph adds at least its word's length less one byte in units:
      // refuse before building a result that no string could hold.
      const atLeast = text.length + (size - length);
      if (atLeast > MAX_STRING_UNITS) throw textTooLong(atLeast);
      if (size > 0xFFFFFFFF) throw textTooLong(atLeast);
      const out = allocate(size);
      try {
        const written = wasm.glyph_decompress(pointer, length, out) >>> 0;
        // Never more units than bytes: count them only when that could matter.
        if (written > MAX_STRING_UNITS) {
          const units = utf16Length(bytesOf().subarray(out, out + written));
          if (units > MAX_STRING_UNITS) throw textTooLong(units);
        }
        return decode(out, written);
      } finally {
        wasm.glyph_free(out);
      }
    });
  }

  function estimateTokens(text) {
    return wasm.glyph_estimate_tokens(utf8Length(expectString(text))) >>> 0;
  }

  function calculateCompressionRatio(uncompressed, compressed) {
    const before = utf8Length(expectString(uncompressed));
    const after = utf8Length(expectString(compressed));
    return wasm.glyph_compression_ratio(before, after);
  }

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

  // The descriptor texts, NUL-separated: version, backend, capabilities.
  const [version, backend, ...capabilities] = moduleText(wasm.glyph_info).split('\0').slice(0, -1);
  // Whether a text holds any of the table's glyphs.
  const hasGlyph = new RegExp(`[${moduleText(wasm.glyph_glyphs)}]`, 'u');

  function getCompressionInfo() {
    return { version, backend, capabilities: [...capabilities] };
  }

  return { compressText, decompressText, estimateTokens, getCompressionInfo, calculateCompressionRatio };
}
