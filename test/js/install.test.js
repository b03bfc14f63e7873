'use strict';
// Installing where no prebuilt binary serves: the install step builds from
// source when the build tools are there (fetching cmake-js, which the package
// does not depend on), and otherwise leaves the WebAssembly module to serve
// and succeeds. And a consumer whose platform has a prebuilt binary installs
// the package alone, no build tooling.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');

const binaries = require('../../lib/binaries');
const native = require('../..');
const { ADDON, BYTES_ADDON, EMULATED, WASM } = require('./fixtures/addons');
const { NPM, barePath, cleanEnv, npm, packHostOnly, project, run } = require('./helpers/consumer');

const ROOT = binaries.ROOT;
const PLATFORM = binaries.currentPlatform();
const posix = process.platform !== 'win32';
const TOOLS = ['cmake', 'c++', 'g++', 'make', 'ninja'];

// The one line of an install that leaves the WebAssembly module to serve.
function wasmLine(why) {
  return `glyph-codec: no native add-on for ${PLATFORM} (${why}); the WebAssembly backend will ` +
    'serve. For native speed, install CMake 3.20 or later, a C++20 compiler and make or ninja, ' +
    'then run `npm rebuild glyph-codec`';
}

const TEXTS = ['x the y', 'Use the function with the database.\n\nAnd the interface!', '\u0192(x) \u27F2 y'];

// What the installed package gives, from the consumer project: the backend
// and the five functions' results, through require and through import.
async function probe(home, env) {
  const body = `console.log(JSON.stringify({ backend: codec.getCompressionInfo().backend,
    results: ${JSON.stringify(TEXTS)}.map((t) => [codec.compressText(t), codec.decompressText(t),
      codec.estimateTokens(t), codec.calculateCompressionRatio(t, codec.compressText(t))]) }));`;
  const reports = [];
  for (const args of [['-e', `const codec = require('glyph-codec'); ${body}`],
    ['--input-type=module', '-e', `import codec from 'glyph-codec'; ${body}`]]) {
    const result = await run(process.execPath, args, { cwd: home, env });
    assert.equal(result.status, 0, result.stderr);
    reports.push(JSON.parse(result.stdout));
  }
  assert.deepEqual(reports[1], reports[0], 'require and import disagree');
  assert.deepEqual(reports[0].results, TEXTS.map((t) => [native.compressText(t),
    native.decompressText(t), native.estimateTokens(t),
    native.calculateCompressionRatio(t, native.compressText(t))]));
  return reports[0].backend;
}

// The command, the streams and the byte API of the package installed in
// `home`: what each makes of a sample text, as base64, to be compared with
// the same run of this checkout's package on the native add-ons.
const SAMPLE = 'The function returns the value with the interface of the database.\n\u0192(x) \u27F2 y\n';
const WHOLE = `
  const { pipeline } = require('node:stream/promises');
  const { spawnSync } = require('node:child_process');
  const { Readable, Writable } = require('node:stream');
  const bytes = require('glyph-codec/bytes');
  const stream = require('glyph-codec/stream');
  const bin = require.resolve('glyph-codec/package.json').replace(/package\\.json$/, '') +
    require('glyph-codec/package.json').bin['glyph-codec'];
  const sample = Buffer.from(process.argv[1], 'base64');
  const through = async (make, input) => {
    const out = [];
    await pipeline(Readable.from([input.subarray(0, 7), input.subarray(7)]), make(),
      new Writable({ write(chunk, _, done) { out.push(chunk); done(); } }));
    return Buffer.concat(out);
  };
  const command = (args, input) => {
    const run = spawnSync(process.execPath, [bin, ...args], { input });
    if (run.status !== 0) throw new Error(args[0] + ': ' + run.stderr);
    return run.stdout;
  };
  (async () => {
    const compressed = bytes.compressBytes(sample);
    const out = [compressed, bytes.decompressBytes(compressed), Buffer.from(await bytes.compressAsync(sample)),
      await through(stream.createCompressStream, sample), await through(stream.createDecompressStream, compressed),
      command(['compress'], sample), command(['decompress'], compressed), command(['stats', '--json'], sample)];
    console.log(JSON.stringify(out.map((b) => Buffer.from(b).toString('base64'))));
  })().catch((error) => { console.error(error); process.exit(1); });`;

async function wholePackage(cwd, env) {
  const result = await run(process.execPath, ['-e', WHOLE, Buffer.from(SAMPLE).toString('base64')], { cwd, env });
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

// The packages the consumer project got.
function installed(home) {
  const lock = JSON.parse(fs.readFileSync(path.join(home, 'node_modules', '.package-lock.json'), 'utf8'));
  return Object.keys(lock.packages).map((key) => key.replace(/^node_modules\//, ''));
}

const packSkip = EMULATED ? `packing is done on the host, not under ${EMULATED} emulation`
  : !posix || !NPM;
const noWasm = !fs.existsSync(WASM) && `the WebAssembly module is not built (${WASM})`;

describe('installing the packed package', { concurrency: true, skip: packSkip }, () => {
  let dir;
  let withNative;
  let wasmOnly;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-install-'));
    [withNative, wasmOnly] = await Promise.all([packHostOnly(dir, { native: true }),
      packHostOnly(dir, { native: false })]);
  });

  after(() => {
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('with a prebuilt binary, installs no build tooling', async () => {
    const { home, env } = project(dir, 'prebuilt');
    const install = await npm(['install', '--foreground-scripts', '--prefer-offline', withNative],
      { cwd: home, env });
    assert.equal(install.status, 0, install.stdout + install.stderr);
    assert.deepEqual(installed(home), ['glyph-codec']);
    assert.equal(fs.existsSync(path.join(home, 'node_modules', 'glyph-codec', 'build-tools')), false);
    assert.equal(await probe(home, env), 'cpp-addon');
  });

  // What a user there does: install without the tools, then, for native
  // speed, get them and rebuild as the install line says.
  test('with no prebuilt binary, installs without build tools and runs on WebAssembly; ' +
       'npm rebuild with them fetches cmake-js and builds from source', { skip: noWasm }, async () => {
    const { home, env } = project(dir, 'no-prebuilt');
    const install = await npm(['install', '--foreground-scripts', '--prefer-offline', wasmOnly],
      { cwd: home, env });
    assert.equal(install.status, 0, install.stdout + install.stderr);
    const said = install.stderr.split('\n').filter((line) => line.startsWith('glyph-codec:'));
    assert.deepEqual(said, [wasmLine('CMake was not found')]);
    assert.deepEqual(installed(home), ['glyph-codec']);
    const pkg = path.join(home, 'node_modules', 'glyph-codec');
    for (const absent of ['build', 'build-tools']) {
      assert.equal(fs.existsSync(path.join(pkg, absent)), false, absent);
    }
    assert.equal(await probe(home, env), 'wasm-core');
    // The rest of the package gives the native bytes there too.
    assert.deepEqual(await wholePackage(home, env), await wholePackage(ROOT, process.env));

    // The whole PATH of this run, where the tools are.
    const withTools = cleanEnv({ CMAKE_BUILD_PARALLEL_LEVEL: '4', npm_config_prefer_offline: 'true' });
    const rebuild = await npm(['rebuild', '--foreground-scripts', 'glyph-codec'],
      { cwd: home, env: withTools });
    assert.equal(rebuild.status, 0, rebuild.stdout + rebuild.stderr);
    assert.match(rebuild.stderr, /^glyph-codec: fetching cmake-js \d+\.\d+\.\d+ to build the native add-on$/m);
    assert.doesNotMatch(rebuild.stderr, /WebAssembly backend will serve/);
    // The tools are the package's own, not the project's, at the versions of
    // the package's lockfile.
    assert.deepEqual(installed(home), ['glyph-codec']);
    const lock = JSON.parse(fs.readFileSync(path.join(ROOT, 'package-lock.json'), 'utf8')).packages;
    for (const name of ['cmake-js', 'node-api-headers']) {
      const manifest = path.join(pkg, 'build-tools', 'node_modules', name, 'package.json');
      assert.equal(JSON.parse(fs.readFileSync(manifest, 'utf8')).version,
        lock[`node_modules/${name}`].version, name);
    }
    for (const addon of binaries.ADDONS) {
      assert.ok(fs.existsSync(binaries.builtBinary(addon.name, pkg)), addon.name);
    }
    assert.equal(await probe(home, env), 'cpp-addon');
  });
});

describe('the install step without a usable prebuilt binary', { skip: !posix || noWasm }, () => {
  const NO_CMAKE = /^glyph-codec: cannot build the native add-on: CMake was not found;/m;

  // Runs scripts/build.js --install in a package directory of its own that
  // holds the WebAssembly module, with only `tools` on PATH.
  function installStep({ prebuilt = 'missing', env = {}, checkout = false, tools = [] }) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-step-'));
    try {
      for (const file of ['scripts/build.js', 'scripts/build-tools.js', 'lib', 'package.json']) {
        fs.cpSync(path.join(ROOT, file), path.join(dir, file), { recursive: true });
      }
      fs.mkdirSync(path.dirname(binaries.prebuiltWasm(dir)), { recursive: true });
      fs.copyFileSync(WASM, binaries.prebuiltWasm(dir));
      if (prebuilt !== 'missing') {
        const binary = binaries.prebuiltBinary(binaries.ADDONS[0].name, PLATFORM, dir);
        fs.mkdirSync(path.dirname(binary), { recursive: true });
        if (prebuilt === 'good') fs.copyFileSync(ADDON, binary);
        else fs.writeFileSync(binary, 'not a shared library\n');
        fs.copyFileSync(BYTES_ADDON, binaries.prebuiltBinary(binaries.ADDONS[1].name, PLATFORM, dir));
      }
      if (checkout) fs.mkdirSync(path.join(dir, 'test'));
      const result = spawnSync(process.execPath, [path.join(dir, 'scripts', 'build.js'), '--install'],
        { encoding: 'utf8', env: { ...cleanEnv({ PATH: barePath(dir, tools) }), ...env } });
      return { ...result, built: fs.existsSync(binaries.builtBinary(binaries.ADDONS[0].name, dir)) };
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }

  test('leaves the WebAssembly module to serve unless a build was asked for', () => {
    const cache = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-empty-cache-'));
    const cases = [
      { name: 'no prebuilt binary, no CMake', status: 0, lines: [wasmLine('CMake was not found')] },
      { name: 'a damaged prebuilt binary, no CMake', prebuilt: 'damaged', status: 0,
        lines: [new RegExp(`^glyph-codec: the prebuilt binary for ${PLATFORM} does not load here \\(`),
          wasmLine('CMake was not found')] },
      { name: 'CMake but no compiler', tools: ['cmake'], status: 0,
        lines: [wasmLine('no C++ compiler was found')] },
      // The tools are there but cmake-js cannot be had: offline, empty cache.
      { name: 'build tools, cmake-js not fetchable', tools: TOOLS, status: 0,
        env: { npm_config_offline: 'true', npm_config_cache: cache },
        lines: [/^glyph-codec: fetching cmake-js /,
          new RegExp(`^glyph-codec: no native add-on for ${PLATFORM} \\(cmake-js \\S+ could not be ` +
            'fetched \\(.+\\)\\); the WebAssembly backend will serve\\. ')] },
      { name: 'GLYPH_CODEC_BUILD_FROM_SOURCE=1, no CMake', prebuilt: 'good',
        env: { GLYPH_CODEC_BUILD_FROM_SOURCE: '1' }, status: 1, lines: [NO_CMAKE] },
      { name: 'a source checkout, no CMake', checkout: true, status: 1, lines: [NO_CMAKE] },
    ];
    try {
      for (const { name, status, lines, ...options } of cases) {
        const result = installStep(options);
        assert.equal(result.status, status, `${name}: ${result.stderr}`);
        assert.equal(result.stdout, '', name);
        const said = result.stderr.trimEnd().split('\n');
        assert.equal(said.length, lines.length, `${name}: ${result.stderr}`);
        lines.forEach((line, i) => {
          if (typeof line === 'string') assert.equal(said[i], line, name);
          else assert.match(said[i], line, name);
        });
        assert.equal(result.built, false, name);
      }
    } finally {
      fs.rmSync(cache, { recursive: true, force: true });
    }
  });
});
