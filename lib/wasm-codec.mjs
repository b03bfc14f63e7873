// The five functions of glyph-codec on the WebAssembly build of its C++ core:
// strings go in as UTF-8 with TextEncoder.encodeInto (which, like the native
// add-on, reads a lone surrogate as U+FFFD) and come out with TextDecoder.
// Arguments are taken and refused as the native add-on takes them: the same
// Error codes and messages for non-strings, the same refusal of a result that
// is longer than a string can be. No Node.js API is used, so browsers and
// bundlers load this file as it is (glyph-codec/wasm); lib/wasm-backend.js
// loads it into CommonJS.

const SMALL_TEXT_UNITS = 1 << 24;

const encoder = new TextEncoder();
// ignoreBOM: a leading U+FEFF is text like any other, not a mark to drop.
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });

function codedError(code, message) {
  const error = new Error(message);
  error.code = code;
  return error;
}

// What the native add-on makes of a JavaScript string that holds a lone
// surrogate: U+FFFD in its place.
function wellFormed(text) {
  if (typeof text.toWellFormed === 'function') return text.toWellFormed();
  return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g,
                      '\uFFFD');
}

// A typed array's kind and length from its internal slots, as the engine
// reports them to an add-on: never through properties that the caller can
// redefine, and a Proxy is no typed array. null for anything else.
const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
const slot = (name) => Object.getOwnPropertyDescriptor(TypedArrayPrototype, name).get;
const typedArrayTag = slot(Symbol.toStringTag);
const typedArrayLength = slot('length');
const typedArrayBuffer = slot('buffer');
const typedArrayOffset = slot('byteOffset');
const arrayBufferLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;

function typedArrayOf(value) {
  const kind = Reflect.apply(typedArrayTag, value, []);
  if (kind === undefined) return null;
  return { kind, length: Reflect.apply(typedArrayLength, value, []) };
}

function isArrayBuffer(value) {
  try {
    Reflect.apply(arrayBufferLength, value, []);
    return true;
  } catch {
    return false;  // a SharedArrayBuffer too, as the engine's IsArrayBuffer
  }
}

// Whether a thrown value is an Error object in the engine's sense (what an
// add-on rethrows as it is): Node.js passes util.types.isNativeError;
// elsewhere Error.isError where the engine has it, else the built-in tag,
// which only objects made by an Error constructor carry (a Proxy of one and
// an object made from Error.prototype do not).
function defaultIsError(value) {
  if (typeof Error.isError === 'function') return Error.isError(value);
  return Object.prototype.toString.call(value) === '[object Error]';
}

// The refusals of the native add-on, from the table it is built from
// (lib/backend-facts.json, carried by the module). Rendering a value may run
// the caller's code (toJSON, getters); what that code throws is captured as
// the add-on captures it.
function refusals(facts, isError) {
  const { textRefusal, typeNames, unknownTypeName, typedArrayNames, bytesRefusal } = facts;
  const typedArrayName = (kind) => (typedArrayNames.includes(kind) ? kind : 'TypedArray');

  // The string form of a thrown value, as the add-on makes its message: the
  // value coerced to a string, empty when that throws.
  function captured(thrown) {
    let message = '';
    try {
      message = wellFormed(`${thrown}`);
    } catch {
      // A Symbol, or a toString that throws: no message.
    }
    const object = (typeof thrown === 'object' && thrown !== null) || typeof thrown === 'function';
    return object && isError(thrown) ? thrown : codedError('GenericFailure', message);
  }

  function callerCode(run) {
    try {
      return run();
    } catch (thrown) {
      throw captured(thrown);
    }
  }

  // A value produced while rendering, read as the add-on reads strings: one
  // that is not a string is refused with an empty message.
  function renderedText(value) {
    if (typeof value !== 'string') throw codedError('StringExpected', '');
    return wellFormed(value);
  }

  // The type names of the add-on's host, by typeof.
  const typeName = {
    undefined: typeNames[0], boolean: typeNames[2], number: typeNames[3], string: typeNames[4],
    symbol: typeNames[5], object: typeNames[6], function: typeNames[7],
  };
  const nameOf = (value) => (value === null ? typeNames[1] : typeName[typeof value] ?? unknownTypeName);

  function describe(value) {
    switch (typeof value) {
      case 'boolean':
      case 'number':
        return `${nameOf(value)} ${String(value)} `;
      case 'function': {
        const name = renderedText(callerCode(() => value.name));
        return `function ${name === '' ? 'anonymous' : name}(..) `;
      }
      case 'object': {
        if (value === null) return nameOf(value);
        const typed = typedArrayOf(value);
        if (typed && typed.length > facts.renderedElementsMax) {
          return `Object ${typedArrayName(typed.kind)} of length ${typed.length}`;
        }
        // The global JSON.stringify as it is at the time of the call, with
        // `undefined` as receiver.
        const json = callerCode(() => Reflect.apply(globalThis.JSON.stringify, undefined, [value]));
        return `Object ${renderedText(json)}`;
      }
      default:
        return nameOf(value);
    }
  }

  function expectString(value) {
    if (typeof value === 'string') return value;
    const shown = describe(value);
    throw codedError('StringExpected', `${textRefusal.valuePrefix}${shown}${textRefusal.suffix}`);
  }

  // What a refused byte argument is, named from its kind alone, so that
  // refusing costs the same for any size and runs none of the caller's code.
  function kindOf(value) {
    const typed = typedArrayOf(value);
    if (typed) return typedArrayName(typed.kind);
    if (ArrayBuffer.isView(value)) return 'DataView';
    if (isArrayBuffer(value)) return 'ArrayBuffer';
    return nameOf(value);
  }

  function notBytes(value, expected) {
    return codedError('InvalidArg', `${bytesRefusal.prefix}${expected}${bytesRefusal.received}${kindOf(value)}`);
  }

  return { expectString, notBytes };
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

// The engine's limit on the length of a string in UTF-16 units, as the
// native add-on applies it: V8's, which is smaller on 32-bit hosts.
function maxStringUnits(facts) {
  const arch = globalThis.process?.arch;
  return arch === 'ia32' || arch === 'arm' ? facts.maxStringUnits.pointer32
    : facts.maxStringUnits.pointer64;
}

// Builds the codec on an instance of the module: `text`, the five functions
// of the package entry, `bytes`, the byte functions of glyph-codec/bytes on
// Uint8Arrays, and `facts`, the table that both backends are built from. `host` may give
// isNativeError (the engine's test for an Error object) and newBytes(length)
// (the kind of Uint8Array that byte results come in, such as a Buffer).
export function createCodec(instance, host = {}) {
  const wasm = instance.exports;
  // A reactor module: its static constructors run once, before any call.
  wasm._initialize();
  const bytesOf = () => new Uint8Array(wasm.memory.buffer);
  const newBytes = host.newBytes ?? ((length) => new Uint8Array(length));

  function allocate(size) {
    // Addresses and sizes come back as signed 32-bit numbers: >>> 0 makes
    // those past 2 GiB positive again.
    const pointer = size > 0xFFFFFFFF ? 0 : wasm.glyph_alloc(size) >>> 0;
    if (pointer === 0) {
      const error = new RangeError(`memory allocation of ${size} bytes failed`);
      error.code = 'ERR_GLYPH_CODEC_OUT_OF_MEMORY';
      throw error;
    }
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
  const { expectString, notBytes } = refusals(facts, host.isNativeError ?? defaultIsError);
  const MAX_STRING_UNITS = maxStringUnits(facts);
  const textTooLong = (units) =>
    codedError(units > 2147483647 ? 'InvalidArg' : 'GenericFailure', facts.textToJsFailed);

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

  function compressText(text) {
    text = expectString(text);
    // Never longer than its input, so compressed in place.
    return withUtf8(text, (pointer, length) => decode(pointer, wasm.glyph_compress(pointer, length) >>> 0));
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
    // No glyph: every character stays, lone surrogates becoming U+FFFD.
    if (!hasGlyph.test(text)) return wellFormed(text);
    return withUtf8(text, (pointer, length) => withExpansion(pointer, length, (size) => {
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
    }));
  }

  function estimateTokens(text) {
    return wasm.glyph_estimate_tokens(utf8Length(expectString(text))) >>> 0;
  }

  function calculateCompressionRatio(uncompressed, compressed) {
    const before = utf8Length(expectString(uncompressed));
    const after = utf8Length(expectString(compressed));
    return wasm.glyph_compression_ratio(before, after);
  }

  // The descriptor texts, NUL-separated: version, backend, capabilities.
  const [version, backend, ...capabilities] = moduleText(wasm.glyph_info).split('\0').slice(0, -1);
  // Whether a text holds any of the table's glyphs.
  const hasGlyph = new RegExp(`[${moduleText(wasm.glyph_glyphs)}]`, 'u');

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
    return withBytes(bytes, (pointer, length) => {
      const written = wasm.glyph_compress(pointer, length) >>> 0;
      // As the add-on makes it: memory of the input's length, the result
      // its first part.
      const out = newBytes(length).subarray(0, written);
      out.set(bytesOf().subarray(pointer, pointer + written));
      return out;
    });
  }

  function decompressBytes(bytes) {
    bytesArgument(bytes, facts.bytesRefusal.bytes);
    return withBytes(bytes, (pointer, length) => withExpansion(pointer, length, () => {}, copyOut));
  }

  // The input of an asynchronous call, checked and taken now (a string as it
  // is, bytes as a copy), and the call that gives its result later.
  function deferred(input, onText, onBytes) {
    if (typeof input === 'string') return () => onText(input);
    bytesArgument(input, facts.bytesRefusal.textOrBytes);
    const copy = withBytes(input, copyOut);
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
