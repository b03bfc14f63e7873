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

const path = require('node:path');

const ROOT = path.join(__dirname, '..');

// The native add-ons, in build order: file name, CMake target, the package
// subpath whose module loads it, and its exports in order (the load check of
// a prebuilt binary compares them).
const ADDONS = Object.freeze([
  Object.freeze({
    name: 'glyph_codec',
    target: 'glyph_codec_addon',
    entry: '.',
    exports: Object.freeze(['compressText', 'decompressText', 'estimateTokens',
      'getCompressionInfo', 'calculateCompressionRatio']),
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
// of the sources at hand; then the prebuilt binary for this platform.
function nativeCandidates(name, root = ROOT) {
  addon(name);
  return [builtBinary(name, root), prebuiltBinary(name, currentPlatform(), root)];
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
};
