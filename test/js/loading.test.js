'use strict';
// What a caller gets from require('glyph-codec'): the native exports object
// itself, its five functions in order; which binary the loader takes, the
// WebAssembly backend when no native binary loads, and a clear error when
// nothing does.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');

const codec = require('../..');
const binaries = require('../../lib/binaries');
const { ADDON, FAULTS_ADDON, WASM } = require('./fixtures/addons');

const EXPORTS = require('./fixtures/exports');

test('the exports are the five native functions, in order, named by their keys', () => {
  assert.deepEqual(Object.keys(codec), EXPORTS);
  for (const key of EXPORTS) {
    assert.equal(typeof codec[key], 'function');
    assert.equal(codec[key].name, key);
    assert.match(Function.prototype.toString.call(codec[key]), /\[native code\]/);
  }
});

test('the package entry returns the add-on exports object itself', () => {
  const native = require(ADDON);
  assert.equal(codec, native);
  assert.equal(require('glyph-codec'), codec);
});

// A package directory of its own per case: index.js, and a source build and a
// prebuilt binary that are each good, damaged or missing. A child process
// loads it and tells which binary it got, or what error it threw.
const ROOT = path.join(__dirname, '..', '..');
const PLATFORM = `${process.platform}-${process.arch}`;
const GOOD = ADDON;
const FAULTS = FAULTS_ADDON;

// The package's own loader is under test: not the test hook that points it
// at another build.
function withoutHook(env) {
  delete env.GLYPH_CODEC_ADDON;
  return env;
}

function loadPackage({ built, prebuilt, wasm = 'missing', env = {} }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-loader-'));
  const name = binaries.ADDONS[0].name;
  const files = {
    built: binaries.builtBinary(name, dir),
    prebuilt: binaries.prebuiltBinary(name, PLATFORM, dir),
    builtWasm: binaries.builtWasm(dir),
    wasm: binaries.prebuiltWasm(dir),
  };
  try {
    fs.copyFileSync(path.join(ROOT, 'package.json'), path.join(dir, 'package.json'));
    fs.cpSync(path.join(ROOT, 'lib'), path.join(dir, 'lib'), { recursive: true });
    for (const [which, kind] of [['built', built], ['prebuilt', prebuilt], ['wasm', wasm]]) {
      if (kind === 'missing') continue;
      fs.mkdirSync(path.dirname(files[which]), { recursive: true });
      if (kind === 'damaged') fs.writeFileSync(files[which], 'not a shared library\n');
      else fs.copyFileSync({ faults: FAULTS, wasm: WASM }[kind] ?? GOOD, files[which]);
    }
    const run = spawnSync(process.execPath, ['-e', `
      let report;
      try {
        const codec = require(${JSON.stringify(dir)});
        report = { keys: Object.keys(codec), compressed: codec.compressText('x the y'),
          backend: codec.getCompressionInfo().backend,
          loaded: Object.keys(require.cache).filter((file) => file.endsWith('.node')) };
      } catch (e) {
        report = { name: e.name, code: e.code, message: e.message };
      }
      console.log(JSON.stringify(report));
    `], { encoding: 'utf8', env: withoutHook({ ...process.env, ...env }) });
    assert.equal(run.status, 0, run.stderr);
    return { report: JSON.parse(run.stdout), files };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const NO_WASM = fs.existsSync(WASM) ? false : `${WASM} is not built (npm run build:wasm)`;

test('the loader takes a source build first, then the prebuilt binary for this platform', () => {
  const cases = [
    { built: 'good', prebuilt: 'good', loads: 'built' },
    { built: 'good', prebuilt: 'missing', loads: 'built' },
    { built: 'missing', prebuilt: 'good', loads: 'prebuilt' },
    { built: 'damaged', prebuilt: 'good', loads: 'prebuilt' },
  ];
  for (const { built, prebuilt, loads } of cases) {
    // Beside a WebAssembly module where one is built: native still comes first.
    const { report, files } = loadPackage({ built, prebuilt, wasm: NO_WASM ? 'missing' : 'wasm' });
    const label = `build ${built}, prebuilt ${prebuilt}`;
    assert.deepEqual(report.keys, EXPORTS, label);
    assert.equal(report.compressed, 'x ⟲ y', label);
    assert.equal(report.backend, 'cpp-addon', label);
    assert.deepEqual(report.loaded, [files[loads]], label);
  }
});

test('when no native binary loads, the WebAssembly module does, silently', { skip: NO_WASM }, () => {
  for (const { built, prebuilt } of [
    { built: 'missing', prebuilt: 'missing' },
    { built: 'damaged', prebuilt: 'damaged' },
  ]) {
    const { report } = loadPackage({ built, prebuilt, wasm: 'wasm' });
    const label = `build ${built}, prebuilt ${prebuilt}`;
    assert.deepEqual(report.keys, EXPORTS, label);
    assert.equal(report.compressed, 'x ⟲ y', label);
    assert.equal(report.backend, 'wasm-core', label);
    assert.deepEqual(report.loaded, [], label);
  }
});

test('when nothing loads, one error lists what was tried and how to build from source', () => {
  const cases = [
    { built: 'missing', prebuilt: 'missing', wasm: 'missing' },
    { built: 'damaged', prebuilt: 'missing', wasm: 'damaged' },
    { built: 'missing', prebuilt: 'damaged', wasm: 'missing' },
    { built: 'damaged', prebuilt: 'damaged', wasm: 'damaged' },
  ];
  for (const kinds of cases) {
    const { report: error, files } = loadPackage(kinds);
    const label = JSON.stringify(kinds);
    assert.equal(error.name, 'Error', label);
    assert.equal(error.code, 'ERR_GLYPH_CODEC_NOT_BUILT', label);
    const lines = error.message.split('\n');
    assert.equal(lines[0], 'glyph-codec: neither a native add-on nor the WebAssembly module ' +
      `could be loaded for ${PLATFORM}; tried:`);
    // One line per place, in the order tried, with why it failed: the two
    // native binaries, then the two places of the WebAssembly module.
    const places = [['built', files.built], ['prebuilt', files.prebuilt],
      [null, files.builtWasm],
      ['wasm', files.wasm]];
    for (const [index, [which, file]] of places.entries()) {
      const line = lines[1 + index];
      assert.ok(line.startsWith(`  ${file}: `), `${label}: ${line}`);
      const why = line.slice(`  ${file}: `.length);
      if (which === null || kinds[which] === 'missing') assert.equal(why, 'not found', label);
      else assert.ok(why.length > 0 && why !== 'not found', `${label}: ${line}`);
    }
    assert.equal(lines.length, 6, label);
    assert.match(lines[5], /^Build it from source .*CMake.*C\+\+20 compiler/);
    assert.match(lines[5], /`npx glyph-codec build`/);
    assert.match(lines[5], /`npm run build` in a source checkout/);
  }
});

test('an add-on that opens but fails to register keeps its own error', () => {
  // The fault-injection build refuses its first function object; the good
  // prebuilt binary behind it is not tried, so the real error is not hidden.
  const { report } = loadPackage({ built: 'faults', prebuilt: 'good',
    env: { GLYPH_CODEC_FAULT: 'napi_create_function:1:9' } });
  assert.deepEqual(report, { name: 'Error', code: 'GenericFailure',
    message: 'Failed to register function `compress_text`' });
});
