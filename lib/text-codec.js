'use strict';
// The text codec behind the package entry: the native add-on's own exports object, unwrapped, so
// that the functions keep their identity and their `name`s; or, where no
// native binary loads, the same five functions on the WebAssembly build of the
// codec core (getCompressionInfo().backend tells which runs). The fallback is
// silent; NODE_DEBUG=glyph-codec shows why the native binaries were passed over.
//
// Places are tried in order (lib/binaries.js): a binary built from source here
// (by the install step or `npm run build`), the prebuilt binary shipped for
// this platform and architecture, then the WebAssembly module. A source build
// comes first so that a checkout, or a user who chose to compile, always gets
// the binary of the sources at hand.

const fs = require('node:fs');
const debug = require('node:util').debuglog('glyph-codec');

const binaries = require('./binaries');

const MAIN = binaries.ADDONS[0];

function loadWasm(tried) {
  for (const file of binaries.wasmCandidates()) {
    if (!fs.existsSync(file)) {
      tried.push(`${file}: not found`);
      continue;
    }
    try {
      return require('./wasm-backend').fromBytes(fs.readFileSync(file));
    } catch (error) {
      tried.push(`${file}: ${String(error.message).replace(/\s+/g, ' ')}`);
    }
  }
  return null;
}

function load() {
  const tried = [];
  const native = binaries.loadNative(MAIN.name, tried);
  if (native) return native;
  // GLYPH_CODEC_ADDON (a test hook) names the one binary to load: no fallback.
  if (process.env[MAIN.hook]) throw binaries.notBuilt('no native add-on could be loaded', tried);
  debug('no native add-on loads, using WebAssembly; tried:\n%s', tried.join('\n'));
  const wasm = loadWasm(tried);
  if (wasm) return wasm;
  throw binaries.notBuilt('neither a native add-on nor the WebAssembly module could be loaded', tried);
}

module.exports = load();
