'use strict';
// The package entry: the native add-on's own exports object, unwrapped, so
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
const path = require('node:path');
const debug = require('node:util').debuglog('glyph-codec');

const binaries = require('./lib/binaries');

const MAIN = binaries.ADDONS[0];
const platform = binaries.currentPlatform();

function loadNative(tried) {
  // Test hook: GLYPH_CODEC_ADDON names another build of the add-on to load
  // instead, with no fallback (the sanitizer run loads its instrumented build
  // this way).
  const hook = process.env.GLYPH_CODEC_ADDON;
  const candidates = hook ? [path.resolve(hook)] : binaries.nativeCandidates(MAIN.name, __dirname);
  for (const binary of candidates) {
    if (!fs.existsSync(binary)) {
      tried.push(`${binary}: not found`);
      continue;
    }
    try {
      return require(binary);
    } catch (error) {
      // Only a binary that cannot be opened here (wrong platform, missing
      // library, damaged file) is passed over. An add-on that opened and then
      // failed to register its exports has reported its own error: keep it.
      if (error.code !== 'ERR_DLOPEN_FAILED') throw error;
      tried.push(`${binary}: ${error.message.replace(/\s+/g, ' ')}`);
    }
  }
  return hook ? notLoaded('no native add-on could be loaded', tried) : null;
}

function loadWasm(tried) {
  for (const file of binaries.wasmCandidates(__dirname)) {
    if (!fs.existsSync(file)) {
      tried.push(`${file}: not found`);
      continue;
    }
    try {
      return require('./lib/wasm-backend').fromBytes(fs.readFileSync(file));
    } catch (error) {
      tried.push(`${file}: ${String(error.message).replace(/\s+/g, ' ')}`);
    }
  }
  return null;
}

function notLoaded(what, tried) {
  const error = new Error(
    `glyph-codec: ${what} for ${platform}; tried:\n` +
    tried.map((line) => `  ${line}\n`).join('') +
    'Build it from source (needs CMake 3.20 or later, a C++20 compiler and make or ninja): ' +
    'run `npm rebuild glyph-codec` in the project that depends on it (install scripts must ' +
    'be allowed), or `npm install` in a source checkout');
  error.code = 'ERR_GLYPH_CODEC_NOT_BUILT';
  throw error;
}

function load() {
  const tried = [];
  const native = loadNative(tried);
  if (native) return native;
  debug('no native add-on loads, using WebAssembly; tried:\n%s', tried.join('\n'));
  return loadWasm(tried) ??
    notLoaded('neither a native add-on nor the WebAssembly module could be loaded', tried);
}

module.exports = load();
