'use strict';
// Installing where no prebuilt binary serves: the package has no install
// script, so the install succeeds and the WebAssembly module serves; a
// source build is asked for with `npx glyph-codec build`, which fetches
// cmake-js (the package does not depend on it) when the build tools are
// there, and otherwise says in one line what is missing. And a consumer
// whose platform has a prebuilt binary installs the package alone, no build
// tooling.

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

// The one line of a build that cannot start.
function cannotBuild(why) {
  return new RegExp(`^glyph-codec: cannot build the native add-on: ${why.replace(/[+.()]/g, '\\$&')}; .*, then run ` +
    '`npx glyph-codec build` again$');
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

  test('with a prebuilt binary, installs no build tooling and runs no script', async () => {
    const { home, env } = project(dir, 'prebuilt');
    const install = await npm(['install', '--foreground-scripts', '--prefer-offline', withNative],
      { cwd: home, env });
    assert.equal(install.status, 0, install.stdout + install.stderr);
    assert.doesNotMatch(install.stdout + install.stderr, /glyph-codec:|install script/);
    assert.deepEqual(installed(home), ['glyph-codec']);
    assert.equal(fs.existsSync(path.join(home, 'node_modules', 'glyph-codec', 'build-tools')), false);
    assert.equal(await probe(home, env), 'cpp-addon');
  });

  // gpt-tokenizer is an optional peer taken as a range: the package installs
  // into a project that has the oldest or the newest release it takes (both
  // in the npm cache through this project's own install: devDependencies
  // gpt-tokenizer and gpt-tokenizer-oldest). 4 counts exactly; 3 counts, and
  // the command says in one line that its counts are not exact.
  test('installs beside gpt-tokenizer 3 and 4, and counts with each', async () => {
    const lock = JSON.parse(fs.readFileSync(path.join(ROOT, 'package-lock.json'), 'utf8')).packages;
    const sample = path.join(ROOT, 'docs', 'examples', 'sample.txt');
    const stats = (cwd, env, tokenizer) => run(process.execPath,
      [path.join(cwd, 'node_modules', 'glyph-codec', 'lib', 'entry', 'glyph-codec.js'), 'stats', '--json',
        '--tokenizer', tokenizer, sample], { cwd, env });
    const here = await run(process.execPath, [path.join(ROOT, 'lib', 'entry', 'glyph-codec.js'), 'stats', '--json',
      '--tokenizer', 'o200k_base', sample], { cwd: ROOT });
    assert.equal(here.status, 0, here.stderr);
    await Promise.all(['gpt-tokenizer-oldest', 'gpt-tokenizer'].map(async (key) => {
      const { version } = lock[`node_modules/${key}`];
      const { home, env } = project(dir, `beside-tokenizer-${version}`);
      const first = await npm(['install', '--prefer-offline', `gpt-tokenizer@${version}`], { cwd: home, env });
      assert.equal(first.status, 0, first.stdout + first.stderr);
      const install = await npm(['install', '--prefer-offline', withNative], { cwd: home, env });
      assert.equal(install.status, 0, `beside ${version}: ${install.stdout}${install.stderr}`);
      const o200k = await stats(home, env, 'o200k_base');
      assert.equal(o200k.status, 0, o200k.stderr);
      const counts = JSON.parse(o200k.stdout);
      assert.equal(counts.bytesBefore, fs.statSync(sample).size);
      if (version.startsWith('4.')) {
        assert.equal(o200k.stderr, '');
        assert.deepEqual(counts, JSON.parse(here.stdout));
      } else {
        assert.equal(o200k.stderr, `glyph-codec: gpt-tokenizer ${version} is installed, whose counts can differ ` +
          'from the exact ones of gpt-tokenizer 4 (npm install gpt-tokenizer@4)\n');
        assert.ok(counts.tokensBefore > 0 && counts.tokensAfter > 0, o200k.stdout);
        // An encoding that release lacks: one line on what to install.
        const gpt2 = await stats(home, env, 'gpt2');
        assert.equal(gpt2.status, 2, gpt2.stderr);
        assert.equal(gpt2.stderr, `glyph-codec: the gpt2 tokenizer is not in gpt-tokenizer ${version}: ` +
          'npm install gpt-tokenizer@4\n');
      }
    }));
  });

  // What a user there does: install without the tools and run on
  // WebAssembly, then, for native speed, get them and build.
  test('with no prebuilt binary, installs and runs on WebAssembly; ' +
       '`glyph-codec build` with the tools fetches cmake-js and builds from source', { skip: noWasm }, async () => {
    const { home, env } = project(dir, 'no-prebuilt');
    const install = await npm(['install', '--foreground-scripts', '--prefer-offline', wasmOnly],
      { cwd: home, env });
    assert.equal(install.status, 0, install.stdout + install.stderr);
    assert.doesNotMatch(install.stdout + install.stderr, /glyph-codec:/);
    assert.deepEqual(installed(home), ['glyph-codec']);
    const pkg = path.join(home, 'node_modules', 'glyph-codec');
    assert.equal(await probe(home, env), 'wasm-core');
    // The rest of the package gives the native bytes there too.
    assert.deepEqual(await wholePackage(home, env), await wholePackage(ROOT, process.env));

    // NODE_DEBUG=glyph-codec says in one line that WebAssembly serves, and
    // how to build a native add-on.
    const noted = await run(process.execPath, ['-e', "require('glyph-codec')"],
      { cwd: home, env: { ...env, NODE_DEBUG: 'glyph-codec' } });
    assert.match(noted.stderr, /^GLYPH-CODEC \d+: glyph_codec: using WebAssembly, no native add-on loads \(.*\); for native speed run `npx glyph-codec build`$/m);

    const bin = path.join(home, 'node_modules', '.bin', 'glyph-codec');
    // Without the tools: one line, and the WebAssembly module still serves.
    const bare = await run(process.execPath, [bin, 'build'], { cwd: home, env });
    assert.equal(bare.status, 1, bare.stdout + bare.stderr);
    assert.match(bare.stderr.trimEnd(), cannotBuild('CMake was not found'));
    assert.equal(bare.stderr.trimEnd().split('\n').length, 1, bare.stderr);
    assert.equal(await probe(home, env), 'wasm-core');

    // The whole PATH of this run, where the tools are.
    const withTools = cleanEnv({ CMAKE_BUILD_PARALLEL_LEVEL: '4', npm_config_prefer_offline: 'true' });
    const built = await run(process.execPath, [bin, 'build'], { cwd: home, env: withTools });
    assert.equal(built.status, 0, built.stdout + built.stderr);
    assert.match(built.stderr, /^glyph-codec: fetching cmake-js \d+\.\d+\.\d+ to build the native add-on$/m);
    assert.match(built.stdout, new RegExp(`^glyph-codec: built build/Release/glyph_codec\\.node and ` +
      `build/Release/glyph_codec_bytes\\.node from source for ${PLATFORM}; they load from now on$`, 'm'));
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

describe('the build verb where it cannot build', { skip: !posix }, () => {
  // Runs scripts/build.js installed in a package directory of its own with
  // only `tools` on PATH; `prebuilt` puts this host's binaries beside it,
  // which a failed build must leave serving.
  function buildStep({ env = {}, tools = [] }) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-step-'));
    try {
      for (const file of ['scripts/build.js', 'scripts/build-tools.js', 'scripts/build-dir.js', 'lib',
        'package.json']) {
        fs.cpSync(path.join(ROOT, file), path.join(dir, file), { recursive: true });
      }
      const prebuilt = [ADDON, BYTES_ADDON].map((from, i) => {
        const to = binaries.prebuiltBinary(binaries.ADDONS[i].name, PLATFORM, dir);
        fs.mkdirSync(path.dirname(to), { recursive: true });
        fs.copyFileSync(from, to);
        return to;
      });
      const result = spawnSync(process.execPath, [path.join(dir, 'scripts', 'build.js'), 'installed'],
        { encoding: 'utf8', env: { ...cleanEnv({ PATH: barePath(dir, tools) }), ...env } });
      return { ...result, built: fs.existsSync(binaries.builtBinary(binaries.ADDONS[0].name, dir)),
        kept: prebuilt.every((file) => fs.existsSync(file)) };
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }

  test('says in one line what is missing, builds nothing and keeps the prebuilt binary', () => {
    const cache = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-empty-cache-'));
    const cases = [
      { name: 'no CMake', lines: [cannotBuild('CMake was not found')] },
      { name: 'CMake but no compiler', tools: ['cmake'], lines: [cannotBuild('no C++ compiler was found')] },
      // The tools are there but cmake-js cannot be had: offline, empty cache.
      { name: 'build tools, cmake-js not fetchable', tools: TOOLS,
        env: { npm_config_offline: 'true', npm_config_cache: cache },
        lines: [/^glyph-codec: fetching cmake-js /, /^glyph-codec: cmake-js \S+ could not be fetched \(.+\)$/] },
    ];
    try {
      for (const { name, lines, ...options } of cases) {
        const result = buildStep(options);
        assert.equal(result.status, 1, `${name}: ${result.stderr}`);
        assert.equal(result.stdout, '', name);
        const said = result.stderr.trimEnd().split('\n');
        assert.equal(said.length, lines.length, `${name}: ${result.stderr}`);
        lines.forEach((line, i) => assert.match(said[i], line, name));
        assert.equal(result.built, false, name);
        assert.equal(result.kept, true, name);
      }
    } finally {
      fs.rmSync(cache, { recursive: true, force: true });
    }
  });
});

test('glyph-codec build: its usage with --help, and no other argument', async () => {
  const bin = path.join(ROOT, 'lib', 'entry', 'glyph-codec.js');
  const [help, extra] = await Promise.all([run(process.execPath, [bin, 'build', '--help']),
    run(process.execPath, [bin, 'build', 'now'])]);
  assert.equal(help.status, 0, help.stderr);
  assert.match(help.stdout, /^Usage: glyph-codec build\n/);
  assert.equal(extra.status, 2);
  assert.equal(extra.stderr, 'glyph-codec: build takes no arguments, not now\n');
});
