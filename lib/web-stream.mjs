// GlyphCompressionStream and GlyphDecompressionStream: WHATWG TransformStreams
// shaped like the web's CompressionStream (`readable`, `writable`, for
// pipeThrough). They take BufferSource chunks (an ArrayBuffer, a typed array
// or a DataView) and give Uint8Arrays of UTF-8 whose bytes are what the Node.js
// streams give for the same input, with the same errors. Built on the byte
// functions of either backend; no Node.js API, so browsers load this file as
// it is.

import { codes } from './errors.mjs';
import { BlockCutter } from './web-blocks.mjs';
import { isCompressCut, isDecompressCut } from './cuts.mjs';

const toString = Object.prototype.toString;

// A chunk's bytes as a Uint8Array over the same memory; anything but a
// BufferSource is refused as the web's CompressionStream refuses it, with a
// TypeError. Shared memory is copied first, so that what is checked is what
// is coded.
function chunkBytes(chunk) {
  let bytes;
  if (ArrayBuffer.isView(chunk)) {
    bytes = new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength);
  } else if (toString.call(chunk) === '[object ArrayBuffer]' || toString.call(chunk) === '[object SharedArrayBuffer]') {
    bytes = new Uint8Array(chunk);
  } else {
    throw new codes.ERR_INVALID_ARG_TYPE('chunk', 'an ArrayBuffer, a TypedArray or a DataView', chunk);
  }
  return toString.call(bytes.buffer) === '[object SharedArrayBuffer]' ? bytes.slice() : bytes;
}

// The transformer of one stream: `code` is a byte function of the backend
// (Uint8Array -> Uint8Array, a Buffer on Node.js); `isUtf8` an optional fast
// UTF-8 check of the host.
function transformer(code, isCut, options, isUtf8) {
  // Plain Uint8Arrays out on every backend, over the result's own memory.
  const plain = (out) => (out.constructor === Uint8Array ? out : new Uint8Array(out.buffer, out.byteOffset, out.length));
  const cutter = new BlockCutter((block) => plain(code(block)), isCut, options, isUtf8);
  const enqueue = (controller, outs) => {
    for (const out of outs) if (out.length > 0) controller.enqueue(out);
  };
  return {
    transform(chunk, controller) {
      enqueue(controller, cutter.push(chunkBytes(chunk)));
    },
    flush(controller) {
      enqueue(controller, cutter.finish());
    },
  };
}

// The two classes over a backend: `bytes()` gives its { compressBytes,
// decompressBytes } (it may throw, as glyph-codec/wasm does before init), and
// `host` may give isUtf8.
export function createWebStreams(bytes, host = {}) {
  class GlyphCompressionStream extends TransformStream {
    // options: chunkSize and maxBuffer, as for the Node.js streams.
    constructor(options = {}) {
      super(transformer(bytes().compressBytes, isCompressCut, options, host.isUtf8));
    }
  }
  class GlyphDecompressionStream extends TransformStream {
    constructor(options = {}) {
      super(transformer(bytes().decompressBytes, isDecompressCut, options, host.isUtf8));
    }
  }
  return { GlyphCompressionStream, GlyphDecompressionStream };
}
