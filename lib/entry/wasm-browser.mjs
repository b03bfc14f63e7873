// glyph-codec/wasm for browsers and bundlers (the `browser` condition): the
// same exports as lib/entry/wasm.mjs, with no Node.js API on the way. The
// module is fetched from beside this file, found through
// new URL('…', import.meta.url), which webpack and Vite turn into a file of
// the bundle; elsewhere pass its URL to init() (docs/bundlers.md).

import { createWasmEntry } from '../wasm-entry.mjs';
import { codes } from '../errors.mjs';

// Where a relative URL given to init() points: as fetch() takes it, from the
// page (or the worker) that runs.
const pageBase = () => globalThis.document?.baseURI ?? globalThis.location?.href;

async function instantiateDefault(instantiate) {
  let url;
  try {
    // Written out whole, so that bundlers see the file it names.
    url = new URL('../../prebuilds/wasm32/glyph_codec.wasm', import.meta.url);
  } catch {
    // A bundle in a format without import.meta (esbuild's default iife).
    throw new codes.ERR_GLYPH_CODEC_WASM_NOT_FOUND('this bundle', 'it has no import.meta.url to find it by');
  }
  let response;
  try {
    response = await fetch(url);
  } catch (error) {
    throw new codes.ERR_GLYPH_CODEC_WASM_NOT_FOUND(url.href, error.message);
  }
  if (!response.ok) throw new codes.ERR_GLYPH_CODEC_WASM_NOT_FOUND(url.href, `HTTP status ${response.status}`);
  return instantiate(response);
}

const entry = createWasmEntry({ base: pageBase, instantiateDefault });

export default entry.init;
export const {
  compressText, decompressText, estimateTokens, getCompressionInfo, calculateCompressionRatio,
  compressBytes, decompressBytes, GlyphCompressionStream, GlyphDecompressionStream,
} = entry;
