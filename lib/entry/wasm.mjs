// glyph-codec/wasm: the five functions on the WebAssembly build of the codec
// core, for browsers and bundlers (and Node.js). The module is compiled
// asynchronously, as browsers require for a module of this size: await the
// default export once, then call the functions.
//
//   import init, { compressText } from 'glyph-codec/wasm';
//   await init();                      // or init(url | Response | bytes | WebAssembly.Module)
//   compressText('to the end');        // 'to ⟲ end'

import { createCodec } from '../wasm-codec.mjs';
import { codes } from '../errors.mjs';

// The module's place in the package; a checkout's build puts it there too
// (node scripts/build.js wasm).
const DEFAULT_URL = new URL('../../prebuilds/wasm32/glyph_codec.wasm', import.meta.url);

let codec = null;
let pending = null;

// Resolves to { module, instance }.
async function instantiate(source) {
  if (source instanceof WebAssembly.Module) {
    return { module: source, instance: await WebAssembly.instantiate(source, {}) };
  }
  if (typeof source === 'string' || source instanceof URL) {
    const url = new URL(source, import.meta.url);
    if (url.protocol === 'file:') {
      // Node.js: fetch() does not read files.
      const { readFile } = await import(/* webpackIgnore: true */ 'node:fs/promises');
      source = await readFile(url);
    } else {
      source = fetch(url);
    }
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
export default function init(source) {
  pending ??= instantiate(source === undefined ? DEFAULT_URL : source).then(({ module, instance }) => {
    // A fresh instance of the compiled module replaces one that a large call
    // grew: made at once, without compiling again.
    codec = createCodec(instance, { renew: () => new WebAssembly.Instance(module, {}) }).text;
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

export function compressText(text) { return ready().compressText(text); }
export function decompressText(text) { return ready().decompressText(text); }
export function estimateTokens(text) { return ready().estimateTokens(text); }
export function getCompressionInfo() { return ready().getCompressionInfo(); }
export function calculateCompressionRatio(uncompressed, compressed) {
  return ready().calculateCompressionRatio(uncompressed, compressed);
}
