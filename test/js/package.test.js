'use strict';
// The package as users get it. `npm pack` once, of this platform's binaries
// and the WebAssembly module where its toolchain is (the cross-built ones are
// packed by npm run test:platforms), then install the tarball into empty projects: with install scripts
// disabled, and normally with no compiler on PATH (the package has no
// install script: neither runs anything of it). Both must work through
// require and import.
//
// "No compiler on PATH" is a directory holding only node and sh (npm runs
// scripts through sh): node's own directory may hold cmake and c++ as well.
// The dependencies come from the npm cache when they are there.

const assert = require('node:assert/strict');
const { execFile, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, describe, test } = require('node:test');

const binaries = require('../../lib/binaries');
const { EMULATED } = require('./fixtures/addons');

const ROOT = path.join(__dirname, '..', '..');
const PLATFORM = `${process.platform}-${process.arch}`;
const NAME = binaries.ADDONS[0].name;
const EXPORTS = require('./fixtures/exports');
const posix = process.platform !== 'win32';

const { NPM, barePath, cleanEnv, run, npm } = require('./helpers/consumer');

// Runs in a child process from the consumer project: the five exports, what
// they give, and which binary was loaded.
const PROBE_BODY = `
  const report = {
    keys: Object.keys(codec),
    named: names.every((name) => codec[name] === named[name]),
    results: [codec.compressText('x the y'), codec.decompressText('\\u0192(x)'),
      codec.estimateTokens('abcde'), codec.getCompressionInfo().version,
      codec.calculateCompressionRatio('function', '\\u0192')],
    backend: codec.getCompressionInfo().backend,
    loaded: Object.keys(require.cache).filter((file) => file.endsWith('.node')),
  };
  console.log(JSON.stringify(report));`;
const REQUIRE_PROBE = `
  const names = ${JSON.stringify(EXPORTS)};
  const codec = require('glyph-codec');
  const named = codec;
  ${PROBE_BODY}`;
const IMPORT_PROBE = `
  import { createRequire } from 'node:module';
  import codec from 'glyph-codec';
  import * as named from 'glyph-codec';
  const require = createRequire(import.meta.url);
  const names = ${JSON.stringify(EXPORTS)};
  ${PROBE_BODY}`;

async function probe(project, env, type, backend = 'cpp-addon') {
  const args = type === 'import'
    ? ['--input-type=module', '-e', IMPORT_PROBE]
    : ['-e', REQUIRE_PROBE];
  const result = await run(process.execPath, args, { cwd: project, env });
  assert.equal(result.status, 0, `${type}: ${result.stderr}`);
  const report = JSON.parse(result.stdout);
  assert.deepEqual(report.keys, EXPORTS, type);
  assert.equal(report.named, true, type);
  assert.deepEqual(report.results, ['x ⟲ y', 'function(x)', 2, '1.0.0', 0.75], type);
  assert.equal(report.backend, backend, type);
  const installed = path.join(project, 'node_modules', 'glyph-codec');
  assert.deepEqual(report.loaded, backend === 'cpp-addon'
    ? [fs.realpathSync(binaries.prebuiltBinary(NAME, PLATFORM, installed))] : [], type);
}

// glyph-codec/bytes from the consumer project, by require and by import: its
// prebuilt binary is what loads, or with `wasm` no binary at all.
async function probeBytes(project, env, wasm = false) {
  const body = `
    const out = [bytes.compressBytes(Buffer.from('x the y')).toString(),
      await bytes.compressAsync('x the y')];
    console.log(JSON.stringify({ out, loaded: Object.keys(require.cache).filter((f) => f.endsWith('.node')) }));`;
  const probes = [
    ['-e', `(async () => { const bytes = require('glyph-codec/bytes'); ${body} })()`],
    ['--input-type=module', '-e', `import { createRequire } from 'node:module';
      import bytes from 'glyph-codec/bytes'; const require = createRequire(import.meta.url); ${body}`],
  ];
  for (const args of probes) {
    const result = await run(process.execPath, args, { cwd: project, env });
    assert.equal(result.status, 0, result.stderr);
    const report = JSON.parse(result.stdout);
    assert.deepEqual(report.out, ['x ⟲ y', 'x ⟲ y']);
    const installed = path.join(project, 'node_modules', 'glyph-codec');
    assert.deepEqual(report.loaded,
      wasm ? [] : [fs.realpathSync(binaries.prebuiltBinary(binaries.ADDONS[1].name, PLATFORM, installed))]);
  }
}

// The command of the consumer project on standard input.
async function probeCommand(project, env) {
  const bin = path.join(project, 'node_modules', '.bin', 'glyph-codec');
  const result = await new Promise((resolve) => {
    const child = execFile(bin, ['compress', '-q'], { cwd: project, env, encoding: 'utf8' },
      (error, stdout, stderr) => resolve({ error, stdout, stderr }));
    child.stdin.end('x the y\n');
  });
  assert.equal(result.error, null, result.stderr);
  assert.equal(result.stdout, 'x ⟲ y\n');
}

function tool(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  return result.error || result.status !== 0 ? null : result.stdout;
}

// Packing cross-builds every platform's binary: a job of the host, not of an
// emulated run.
const packSkip = EMULATED ? `packing is done on the host, not under ${EMULATED} emulation`
  : !posix || !NPM;

describe('the packed package', { concurrency: true, skip: packSkip }, () => {
  let dir;
  let packing = null;

  // The pack is a test of its own, so that a failure is told there in one
  // line; the tests that need its tarball skip, saying so.
  function pack() {
    packing ??= (async () => {
      dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-package-'));
      const result = await npm(['pack', '--pack-destination', dir],
        { cwd: ROOT, env: cleanEnv({ GLYPH_CODEC_PREBUILDS: 'host' }) });
      if (result.status !== 0) {
        // The build's own one-line reason, else npm's last word on it.
        const lines = (result.stdout + result.stderr).split('\n').filter((line) => line.trim() &&
          !/complete log of this run/.test(line));
        const last = lines.findLast((line) => line.startsWith('glyph-codec: ')) ?? lines.pop();
        const error = new Error(`npm pack failed (status ${result.status}): ${last}`);
        error.output = result.stdout + result.stderr;
        throw error;
      }
      const packed = fs.readdirSync(dir).filter((name) => name.endsWith('.tgz'));
      assert.equal(packed.length, 1, packed.join());
      return { tarball: path.join(dir, packed[0]),
        wasm: !/skipping the WebAssembly build/.test(result.stdout) };
    })();
    return packing;
  }

  async function packed(t) {
    try {
      return await pack();
    } catch {
      t.skip('npm pack failed (see its own test)');
      return null;
    }
  }

  after(() => {
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test(`npm pack makes the package with the ${PLATFORM} binaries`, async () => {
    await pack();
  });

  // An empty project of its own, and a PATH with no build tools.
  function project(name) {
    const home = path.join(dir, name);
    fs.mkdirSync(home);
    fs.writeFileSync(path.join(home, 'package.json'),
      JSON.stringify({ name: `consumer-${name}`, version: '1.0.0', private: true }));
    return { home, env: cleanEnv({ PATH: barePath(home) }) };
  }

  // The ecosystem's own judges of a package's types and exports map, on the
  // tarball as it is published.
  test('the tarball passes @arethetypeswrong/cli --profile node16 and publint --strict', async (t) => {
    const made = await packed(t);
    if (!made) return;
    const bin = (name) => fs.realpathSync(path.join(ROOT, 'node_modules', '.bin', name));
    const env = cleanEnv({ NO_COLOR: '1', FORCE_COLOR: '0' });
    const [attw, publint] = await Promise.all([
      // glyph-codec/glyph_codec.wasm names a file to copy or serve, not a
      // module with types.
      run(process.execPath, [bin('attw'), made.tarball, '--profile', 'node16', '--format', 'json',
        '--exclude-entrypoints', './glyph_codec.wasm'], { env }),
      run(process.execPath, [bin('publint'), '--strict', made.tarball], { env }),
    ]);
    assert.equal(attw.status, 0, attw.stdout + attw.stderr);
    // The profile leaves out only the resolution of TypeScript's old node10
    // mode, which knows no exports map.
    const problems = Object.values(JSON.parse(attw.stdout).problems).flat();
    assert.deepEqual(problems.filter((problem) => problem.resolutionKind !== 'node10'), []);
    assert.equal(publint.status, 0, publint.stdout + publint.stderr);
    assert.match(publint.stdout, /All good!/);
    assert.doesNotMatch(publint.stdout, /Errors|Warnings|Suggestions/);
  });

  test('installs with install scripts disabled and works through require and import', async (t) => {
    const made = await packed(t);
    if (!made) return;
    const { tarball } = made;
    const { home, env } = project('ignore-scripts');
    const install = await npm(['install', '--ignore-scripts', '--prefer-offline', tarball],
      { cwd: home, env });
    assert.equal(install.status, 0, install.stdout + install.stderr);

    // The sources and the prebuilt binary, nothing built, and no test tree
    // (which would make the install step take it for a checkout).
    const installed = path.join(home, 'node_modules', 'glyph-codec');
    const binary = binaries.prebuiltBinary(NAME, PLATFORM, installed);
    // This platform's binaries, and the WebAssembly module where it was built.
    for (const addon of binaries.ADDONS) {
      const file = binaries.prebuiltBinary(addon.name, PLATFORM, installed);
      assert.ok(fs.existsSync(file), `${file} is missing`);
    }
    assert.equal(fs.existsSync(binaries.prebuiltWasm(installed)), made.wasm, 'the WebAssembly module');
    for (const file of ['CMakeLists.txt', 'scripts/build.js', 'codec/include/glyph_codec.h',
      'node/module.cc', 'wasm/exports.cc', 'lib/entry/index.d.ts', 'lib/entry/stats.js', 'lib/entry/stats.mjs',
      'lib/entry/stats.d.ts']) {
      assert.ok(fs.existsSync(path.join(installed, file)), `${file} is missing`);
    }
    // The lockfile of the build tools that `glyph-codec build` fetches, which
    // the pack writes.
    assert.ok(fs.existsSync(path.join(installed, 'scripts', 'build-tools-lock.json')), 'build-tools-lock.json');
    for (const absent of ['build', 'test', '.git']) {
      assert.equal(fs.existsSync(path.join(installed, absent)), false, absent);
    }

    await Promise.all([probe(home, env, 'require'), probe(home, env, 'import'), probeBytes(home, env)]);

    // gpt-tokenizer is an optional peer: not installed, and asked for only by
    // a real count, which then says how to get it.
    assert.equal(fs.existsSync(path.join(home, 'node_modules', 'gpt-tokenizer')), false);
    const bin = path.join(installed, 'lib', 'entry', 'glyph-codec.js');
    const sample = path.join(installed, 'docs', 'examples', 'sample.txt');
    const [estimate, real] = await Promise.all([
      run(process.execPath, [bin, 'stats', '--json', sample], { cwd: home, env }),
      run(process.execPath, [bin, 'stats', '--tokenizer', 'o200k_base', sample], { cwd: home, env }),
    ]);
    assert.equal(estimate.status, 0, estimate.stderr);
    assert.equal(JSON.parse(estimate.stdout).bytesBefore, fs.statSync(sample).size);
    assert.equal(real.status, 2);
    assert.equal(real.stderr, 'glyph-codec: the o200k_base tokenizer needs the gpt-tokenizer package, ' +
      'which is not installed: npm install gpt-tokenizer\n');

    // The shipped binaries are stripped and still have their one entry point,
    // all symbols bound at load and no unloading.
    const bytesBinary = binaries.prebuiltBinary(binaries.ADDONS[1].name, PLATFORM, installed);
    for (const shipped of [binary, bytesBinary]) {
      const sections = tool('readelf', ['-S', '-W', shipped]);
      if (sections === null) break;
      assert.doesNotMatch(sections, /\.symtab|\.debug_/);
      const symbols = tool('nm', ['-D', '--defined-only', shipped]).trim().split('\n')
        .map((line) => line.trim().split(/\s+/).pop());
      assert.deepEqual(symbols, ['napi_register_module_v1']);
      assert.match(tool('readelf', ['-d', shipped]), /\(FLAGS_1\)\s+Flags:.*\bNOW\b.*\bNODELETE\b/);
    }
  });

  test('with the native binaries removed, loads the WebAssembly module with the same results',
    async (t) => {
      const made = await packed(t);
      if (!made) return;
      if (!made.wasm) {
        t.skip('the WebAssembly toolchain is not installed here (bash scripts/tools.sh wasm)');
        return;
      }
      const { tarball } = made;
      const { home, env } = project('wasm-only');
      const install = await npm(['install', '--ignore-scripts', '--prefer-offline', tarball],
        { cwd: home, env });
      assert.equal(install.status, 0, install.stdout + install.stderr);
      const installed = path.join(home, 'node_modules', 'glyph-codec');
      for (const platform of binaries.PREBUILT_PLATFORMS) {
        fs.rmSync(path.join(installed, 'prebuilds', platform), { recursive: true, force: true });
      }
      // The whole package works there: the byte module, the streams and the
      // command on the WebAssembly module too.
      await Promise.all([probe(home, env, 'require', 'wasm-core'),
        probe(home, env, 'import', 'wasm-core'), probeBytes(home, env, true), probeCommand(home, env)]);
    });

  test('installs with scripts allowed and no compiler on PATH, running no script of its own', async (t) => {
    const made = await packed(t);
    if (!made) return;
    const { tarball } = made;
    const { home, env } = project('no-compiler');
    const install = await npm(['install', '--ignore-scripts=false', '--foreground-scripts',
      '--prefer-offline', tarball], { cwd: home, env });
    assert.equal(install.status, 0, install.stdout + install.stderr);
    assert.doesNotMatch(install.stdout + install.stderr, /glyph-codec:|install script/);
    const installed = path.join(home, 'node_modules', 'glyph-codec');
    const { scripts = {} } = JSON.parse(fs.readFileSync(path.join(installed, 'package.json'), 'utf8'));
    for (const hook of ['preinstall', 'install', 'postinstall']) assert.equal(scripts[hook], undefined, hook);
    assert.equal(fs.existsSync(path.join(installed, 'build')), false);
    await probe(home, env, 'require');
  });
});
