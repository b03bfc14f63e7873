// glyph-codec/wasm: the five functions, the byte functions and WHATWG
// streams on the WebAssembly build of the codec core, for browsers and
// bundlers (which get lib/entry/wasm-browser.mjs) and Node.js. The module is
// compiled asynchronously, as browsers require for a module of this size:
// await the default export once, then call the functions.
//
//   import init, { compressText } from 'glyph-codec/wasm';
//   await init();                      // or init(url | Response | bytes | WebAssembly.Module)
//   compressText('to the end');        // 'to ⟲ end'

import { createWasmEntry } from '../wasm-entry.mjs';

const DEFAULT_URL = new URL('../../prebuilds/wasm32/glyph_codec.wasm', import.meta.url);
// A checkout's own build, which Node.js tries first, as require('glyph-codec')
// does, so that what runs is what the sources say.
const BUILT_URL = new URL('../../build-wasm/glyph_codec.wasm', import.meta.url);

// Node.js: fetch() does not read files.
async function readFile(url) {
  const fs = await import(/* webpackIgnore: true */ 'node:fs/promises');
  return fs.readFile(url);
}

async function instantiateDefault(instantiate) {
  if (DEFAULT_URL.protocol === 'file:') {
    try {
      return await instantiate(BUILT_URL);
    } catch (error) {
      if (error.code !== 'ENOENT') throw error;
    }
  }
  return instantiate(DEFAULT_URL);
}

const entry = createWasmEntry({ base: () => import.meta.url, readFile, instantiateDefault });

export default entry.init;
export const {
  compressText, decompressText, estimateTokens, getCompressionInfo, calculateCompressionRatio,
  compressBytes, decompressBytes, GlyphCompressionStream, GlyphDecompressionStream,
} = entry;
