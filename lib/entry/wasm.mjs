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

// The module's place in the package; a checkout's build puts it there too
// (node scripts/build.js wasm).
const DEFAULT_URL = new URL('../../prebuilds/wasm32/glyph_codec.wasm', import.meta.url);

// Node.js: fetch() does not read files.
async function readFile(url) {
  const fs = await import(/* webpackIgnore: true */ 'node:fs/promises');
  return fs.readFile(url);
}

// Node.js and Bun have Buffer as a global: strings take its UTF-16 road,
// as require('glyph-codec') does where it falls back to WebAssembly.
const entry = createWasmEntry({ base: () => import.meta.url, readFile,
  instantiateDefault: (instantiate) => instantiate(DEFAULT_URL), Buffer: () => globalThis.Buffer });

export default entry.init;
export const {
  compressText, decompressText, estimateTokens, getCompressionInfo, calculateCompressionRatio,
  compressBytes, decompressBytes, GlyphCompressionStream, GlyphDecompressionStream,
} = entry;
