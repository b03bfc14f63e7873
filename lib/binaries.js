'use strict';
// Where the package's binaries live. Every native add-on is named once here,
// with the CMake target that builds it: the loader, the build and prebuild
// scripts and the tests all take their paths from this module, so a binary
// has one name in build/ and prebuilds/.
//
//   build/Release/<name>.node               source build (npm install, npm run build)
//   prebuilds/<platform>-<arch>/<name>.node shipped binary, stripped
//   build-wasm/glyph_codec.wasm             WebAssembly build of the codec core
//   prebuilds/wasm32/glyph_codec.wasm       shipped WebAssembly module

const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..');

// The native add-ons, in build order: file name, CMake target, the package
// subpath whose module loads it, the test hook that names another build to
// load instead (the sanitizer and emulated runs load theirs this way), its
// exports in order and one call that must work (the load check of a
// prebuilt binary runs both, with the add-on as `codec`).
const ADDONS = Object.freeze([
  Object.freeze({
    name: 'glyph_codec',
    target: 'glyph_codec_addon',
    entry: '.',
    hook: 'GLYPH_CODEC_ADDON',
    exports: Object.freeze(['compressText', 'decompressText', 'estimateTokens',
      'getCompressionInfo', 'calculateCompressionRatio']),
    check: "codec.compressText('x the y') === 'x \\u27f2 y'",
  }),
  Object.freeze({
    name: 'glyph_codec_bytes',
    target: 'glyph_codec_bytes',
    entry: './bytes',
    hook: 'GLYPH_CODEC_BYTES_ADDON',
    exports: Object.freeze(['compressBytes', 'decompressBytes', 'compressAsync', 'decompressAsync']),
    check: "codec.compressBytes(Buffer.from('x the y')).toString() === 'x \\u27f2 y'",
  }),
]);

// The test-only build of the main add-on whose Node-API calls can be refused.
const FAULTS_ADDON = Object.freeze({ name: 'glyph_codec_faults', target: 'glyph_codec_faults' });

// The platforms that prebuilt binaries are made for (scripts/build.js
// --make-prebuilds), as Node.js names them.
const PREBUILT_PLATFORMS = Object.freeze(['linux-x64', 'linux-arm64', 'win32-x64']);

const WASM_NAME = 'glyph_codec.wasm';

function addon(name) {
  const found = ADDONS.find((a) => a.name === name);
  if (!found) throw new Error(`glyph-codec: no add-on is named ${name}`);
  return found;
}

function currentPlatform() {
  return `${process.platform}-${process.arch}`;
}

function builtBinary(name, root = ROOT, buildDir = 'build') {
  return path.join(root, buildDir, 'Release', `${name}.node`);
}

function prebuiltBinary(name, platform = currentPlatform(), root = ROOT) {
  return path.join(root, 'prebuilds', platform, `${name}.node`);
}

function builtWasm(root = ROOT) {
  return path.join(root, 'build-wasm', WASM_NAME);
}

function prebuiltWasm(root = ROOT) {
  return path.join(root, 'prebuilds', 'wasm32', WASM_NAME);
}

// The places the loader tries for an add-on, in order: a source build first,
// so that a checkout, or a user who chose to compile, always gets the binary
// of the sources at hand; then the prebuilt binary for this platform. The
// test hook, when set, is the only place.
function nativeCandidates(name, root = ROOT) {
  const hooked = process.env[addon(name).hook];
  if (hooked) return [path.resolve(hooked)];
  return [builtBinary(name, root), prebuiltBinary(name, currentPlatform(), root)];
}

// The add-on's own exports object, or null when none of its places holds a
// binary that opens here; `tried` gets a line for each place.
function loadNative(name, tried, root = ROOT) {
  for (const binary of nativeCandidates(name, root)) {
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
  return null;
}

// The error when nothing loads: what failed, a line per place tried, and how
// to build from source.
// The error module is loaded only here: the install step runs this file with
// nothing else of lib/ beside it.
function notBuilt(what, tried) {
  const { codes } = require('./errors.js');
  return new codes.ERR_GLYPH_CODEC_NOT_BUILT(what, currentPlatform(), tried);
}

// A native add-on with no fallback (the byte module).
function load(name, root = ROOT) {
  const tried = [];
  const native = loadNative(name, tried, root);
  if (native) return native;
  throw notBuilt('no native add-on could be loaded', tried);
}

function wasmCandidates(root = ROOT) {
  return [builtWasm(root), prebuiltWasm(root)];
}

module.exports = {
  ROOT,
  ADDONS,
  FAULTS_ADDON,
  PREBUILT_PLATFORMS,
  WASM_NAME,
  addon,
  currentPlatform,
  builtBinary,
  prebuiltBinary,
  builtWasm,
  prebuiltWasm,
  nativeCandidates,
  wasmCandidates,
  loadNative,
  notBuilt,
  load,
};
