// What glyph-codec/wasm exports, on whichever road finds its module: init()
// and the functions that wait for it. The browser entry and the Node.js one
// differ only in how they read a URL and where the module is by default; no
// Node.js API is used here.

import { bufferStrings, createCodec } from './wasm-codec.mjs';
import { codes } from './errors.mjs';
import { createWebStreams } from './web-stream.mjs';

// road: { instantiateDefault(instantiate), readFile(url), Buffer() };
// readFile reads a file: URL, or is absent where fetch() is the only way
// (browsers); Buffer gives the runtime's Buffer class, whose methods copy
// strings in and out as UTF-16 (bufferStrings), or is absent (browsers keep
// TextEncoder and TextDecoder).
export function createWasmEntry(road) {
  let codec = null;
  let pending = null;

  // Resolves to { module, instance }.
  async function instantiate(source) {
    if (source instanceof WebAssembly.Module) {
      return { module: source, instance: await WebAssembly.instantiate(source, {}) };
    }
    if (typeof source === 'string' || source instanceof URL) {
      const url = new URL(source, road.base());
      source = url.protocol === 'file:' && road.readFile ? road.readFile(url) : fetch(url);
    }
    source = await source;
    if (typeof Response !== 'undefined' && source instanceof Response) {
      if (!source.ok) throw new Error(`glyph-codec: ${source.url}: HTTP status ${source.status}`);
      if (typeof WebAssembly.instantiateStreaming === 'function' &&
          source.headers.get('content-type') === 'application/wasm') {
        return WebAssembly.instantiateStreaming(source, {});
      }
      source = await source.arrayBuffer();
    }
    return WebAssembly.instantiate(source, {});
  }

  // Loads the module once; later calls return the same promise.
  function init(source) {
    pending ??= (source === undefined ? road.instantiateDefault(instantiate) : instantiate(source))
      .then(({ module, instance }) => {
        // A fresh instance of the compiled module replaces one that a large
        // call grew: made at once, without compiling again.
        codec = createCodec(instance, {
          renew: () => new WebAssembly.Instance(module, {}),
          utf16: road.Buffer ? bufferStrings(road.Buffer()) : null,
        });
      }, (error) => {
        pending = null;  // a failed load can be tried again
        throw error;
      });
    return pending;
  }

  function ready() {
    if (codec) return codec;
    throw new codes.ERR_GLYPH_CODEC_NOT_INITIALIZED();
  }

  const streams = createWebStreams(() => ready().bytes);

  return {
    init,
    compressText: (text) => ready().text.compressText(text),
    decompressText: (text) => ready().text.decompressText(text),
    estimateTokens: (text) => ready().text.estimateTokens(text),
    getCompressionInfo: () => ready().text.getCompressionInfo(),
    calculateCompressionRatio: (uncompressed, compressed) =>
      ready().text.calculateCompressionRatio(uncompressed, compressed),
    compressBytes: (bytes) => ready().bytes.compressBytes(bytes),
    decompressBytes: (bytes) => ready().bytes.decompressBytes(bytes),
    GlyphCompressionStream: streams.GlyphCompressionStream,
    GlyphDecompressionStream: streams.GlyphDecompressionStream,
  };
}
