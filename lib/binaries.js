'use strict';
// Where the package's binaries live. Every native add-on is named once here,
// with the CMake target that builds it: the loader, the build and prebuild
// scripts and the tests all take their paths from this module, so a binary
// has one name in build/ and prebuilds/.
//
//   build/Release/<name>.node               source build (npx glyph-codec build, npm run build)
//   prebuilds/<platform>-<arch>/<name>.node shipped binary, stripped
//   build-wasm/glyph_codec.wasm             WebAssembly build of the codec core
//   prebuilds/wasm32/glyph_codec.wasm       shipped WebAssembly module

const fs = require('node:fs');
const path = require('node:path');
const debug = require('node:util').debuglog('glyph-codec');

const ROOT = path.join(__dirname, '..');

// Limits, refusal texts and export names, shared with the C++ code.
const FACTS = require('./backend-facts.json');

// The native add-ons, in build order: file name, CMake target, the package
// subpath whose module loads it, the test hook that names another build to
// load instead (the sanitizer and emulated runs load theirs this way), its
// exports in order, one call that must work (the load check of a prebuilt
// binary runs both, with the add-on as `codec`), and which face of the
// WebAssembly module stands in for it where no native binary loads.
const ADDONS = Object.freeze([
  Object.freeze({
    name: 'glyph_codec',
    target: 'glyph_codec_addon',
    entry: '.',
    hook: 'GLYPH_CODEC_ADDON',
    exports: Object.freeze([...FACTS.exports.glyph_codec]),
    wasm: 'text',
    check: "codec.compressText('x the y') === 'x \\u27f2 y'",
  }),
  Object.freeze({
    name: 'glyph_codec_bytes',
    target: 'glyph_codec_bytes',
    entry: './bytes',
    hook: 'GLYPH_CODEC_BYTES_ADDON',
    exports: Object.freeze([...FACTS.exports.glyph_codec_bytes]),
    wasm: 'bytes',
    check: "codec.compressBytes(Buffer.from('x the y')).toString() === 'x \\u27f2 y'",
  }),
]);

// The test-only build of the main add-on whose Node-API calls can be refused.
const FAULTS_ADDON = Object.freeze({ name: 'glyph_codec_faults', target: 'glyph_codec_faults' });
// The same for the byte module, and the target that builds both.
const BYTES_FAULTS_ADDON = Object.freeze({ name: 'glyph_codec_bytes_faults', target: 'glyph_codec_bytes_faults' });
const FAULT_BUILDS_TARGET = 'glyph_codec_fault_builds';

// The platforms that prebuilt binaries are made for (scripts/build.js
// --make-prebuilds), as Node.js names them.
const PREBUILT_PLATFORMS = Object.freeze(['linux-x64', 'linux-arm64', 'win32-x64']);

const WASM_NAME = 'glyph_codec.wasm';

// The engine's limit on the length of a string, in UTF-16 units, as the
// add-ons apply it on this host (V8's: smaller where pointers are 32-bit).
function maxStringUnits(arch = process.arch) {
  const narrow = arch === 'ia32' || arch === 'arm';
  return narrow ? FACTS.maxStringUnits.pointer32 : FACTS.maxStringUnits.pointer64;
}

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

// A variable of the environment, or undefined where the runtime does not
// grant reading it: Deno asks for --allow-env per variable and throws
// without it, so its permission is queried first (querySync never prompts).
// The loader reads only its test hooks, and only while loading.
function envVar(name) {
  const deno = globalThis.Deno;
  if (deno && deno.permissions && typeof deno.permissions.querySync === 'function') {
    try {
      if (deno.permissions.querySync({ name: 'env', variable: name }).state !== 'granted') return undefined;
    } catch {
      return undefined;
    }
  }
  return process.env[name];
}

// Can this runtime open a native add-on at all? Deno opens one only with
// --allow-ffi (and throws on require without it): without that grant the
// WebAssembly module serves, as on a platform with no binary.
function nativeWhyNot() {
  const deno = globalThis.Deno;
  if (deno && deno.permissions && typeof deno.permissions.querySync === 'function') {
    try {
      if (deno.permissions.querySync({ name: 'ffi' }).state !== 'granted') {
        return 'Deno runs without --allow-ffi, which native add-ons need';
      }
    } catch {
      return 'Deno does not say whether native add-ons may be opened';
    }
  }
  return null;
}

// The places the loader tries for an add-on, in order: a source build first,
// so that a checkout, or a user who chose to compile, always gets the binary
// of the sources at hand; then the prebuilt binary for this platform. The
// test hook, when set, is the only place.
function nativeCandidates(name, root = ROOT) {
  const hooked = envVar(addon(name).hook);
  if (hooked) return [path.resolve(hooked)];
  return [builtBinary(name, root), prebuiltBinary(name, currentPlatform(), root)];
}

// A test hook that passes over every native binary, as on a platform that
// has none, so that the WebAssembly fallback can be tried anywhere.
const NO_NATIVE_HOOK = 'GLYPH_CODEC_NO_NATIVE';

function isSet(value) {
  return value !== undefined && !/^(|0|false|no)$/i.test(value.trim());
}

// The add-on's own exports object, or null when none of its places holds a
// binary that opens here; `tried` gets a line for each place.
function loadNative(name, tried, root = ROOT) {
  if (isSet(envVar(NO_NATIVE_HOOK))) {
    tried.push(`native add-ons passed over: ${NO_NATIVE_HOOK} is set`);
    return null;
  }
  const whyNot = nativeWhyNot();
  if (whyNot !== null) {
    tried.push(`native add-ons passed over: ${whyNot}`);
    return null;
  }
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
// The error module is loaded only here, when it is needed: the build scripts
// use this file for its paths alone.
function notBuilt(what, tried) {
  const { codes } = require('./errors.js');
  return new codes.ERR_GLYPH_CODEC_NOT_BUILT(what, currentPlatform(), tried);
}

// The face of the WebAssembly module that stands in for an add-on, or null
// when none of its places holds a module that compiles here.
function loadWasm(face, tried, root = ROOT) {
  const backend = require('./wasm-backend');
  const make = face === 'bytes' ? backend.bytesFromBytes : backend.fromBytes;
  for (const file of wasmCandidates(root)) {
    if (!fs.existsSync(file)) {
      tried.push(`${file}: not found`);
      continue;
    }
    try {
      return make(fs.readFileSync(file));
    } catch (error) {
      tried.push(`${file}: ${String(error.message).replace(/\s+/g, ' ')}`);
    }
  }
  return null;
}

// The command that builds the native add-ons from source in an installed
// package (lib/cli/build.js).
const BUILD_COMMAND = 'npx glyph-codec build';

// An add-on's exports: the native binary, or where none loads the same
// functions on WebAssembly (slower, the same results). The fallback is
// silent; NODE_DEBUG=glyph-codec notes it in one line, with why the binaries
// were passed over and how to build one. A test hook that names a binary
// leaves no fallback.
function load(name, root = ROOT) {
  const tried = [];
  const native = loadNative(name, tried, root);
  if (native) return native;
  if (envVar(addon(name).hook) && !isSet(envVar(NO_NATIVE_HOOK))) {
    throw notBuilt('no native add-on could be loaded', tried);
  }
  debug('%s: using WebAssembly, no native add-on loads (%s); for native speed run `%s`',
    name, tried.join('; '), BUILD_COMMAND);
  const wasm = loadWasm(addon(name).wasm, tried, root);
  if (wasm) return wasm;
  throw notBuilt('neither a native add-on nor the WebAssembly module could be loaded', tried);
}

function wasmCandidates(root = ROOT) {
  return [builtWasm(root), prebuiltWasm(root)];
}

module.exports = {
  ROOT,
  ADDONS,
  FAULTS_ADDON,
  BYTES_FAULTS_ADDON,
  FAULT_BUILDS_TARGET,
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
  NO_NATIVE_HOOK,
  BUILD_COMMAND,
  envVar,
  FACTS,
  maxStringUnits,
  loadNative,
  loadWasm,
  notBuilt,
  load,
};
