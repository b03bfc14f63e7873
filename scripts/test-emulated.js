#!/usr/bin/env node
'use strict';
// Tests one cross-built platform of scripts/targets.json on this machine,
// under qemu-user (Linux on other CPUs) or Wine (Windows), for what differs
// there; the JavaScript suite itself runs on the host.
//
//   node scripts/test-emulated.js linux-arm64|linux-arm|linux-s390x|win32-x64
//
// 1. the C++ tests, cross-built and run by ctest through the toolchain
//    file's emulator;
// 2. both add-ons cross-built; their exports and imports read from the
//    binaries (only the module entry exported; the same libraries and
//    Node-API symbols imported as the host build, on 32-bit ARM libgcc_s
//    too for its arithmetic helpers alone, on Windows only kernel32, msvcrt
//    and node.exe);
// 3. that platform's Node.js from the npm registry on a package laid out as
//    npm installs it, with the cross-built binaries as its prebuilt ones: the
//    loader must pick them, and both add-ons must give the host's results on
//    a seeded sample of texts and bytes (test/platform/sample.js);
// 4. on Windows, the command's tests, for the file handling that differs
//    there.
// A failure ends the run with one line naming the platform and the step.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const cross = require('./cross');
const { ADDONS, FAULTS_ADDON, BYTES_FAULTS_ADDON, ROOT, builtBinary, prebuiltBinary } = require('../lib/binaries');

const TARGET = process.argv[2];
const started = Date.now();
let step = 'setup';

function fail(why) {
  process.stderr.write(`test-emulated: ${TARGET}: ${step} failed: ${why}\n`);
  process.exit(1);
}

if (!cross.PLATFORMS[TARGET]) {
  fail(`no such target; known: ${Object.keys(cross.PLATFORMS).join(', ')}`);
}
const platform = cross.PLATFORMS[TARGET];
const windows = Boolean(cross.TARGETS[TARGET].wine);

function say(line) {
  process.stdout.write(`test-emulated: ${TARGET}: ${line}\n`);
}

// Runs a command, its output shown only when it fails.
function run(command, args, options = {}) {
  const result = spawnSync(command, args, { cwd: ROOT, encoding: 'utf8', maxBuffer: 256 << 20, ...options });
  if (result.error || result.status !== 0) {
    process.stderr.write(result.stdout || '');
    process.stderr.write(result.stderr || '');
    fail(`${command} ${args.join(' ')}: ${result.error ? result.error.message : `status ${result.status}`}`);
  }
  return result.stdout;
}

// Libraries a target's binaries may need beyond the host build's, and the
// only symbols they may take from them.
const HELPERS = {
  'linux-arm': { library: 'libgcc_s.so.1', symbols: /^(__aeabi_\w+|__ctzdi2)$/ },
};

step = 'tools';
run('bash', [path.join(ROOT, 'scripts', 'tools.sh'), TARGET], { stdio: ['ignore', 'inherit', 'inherit'] });
const node = cross.node(TARGET);
const runnerEnv = { ...process.env, ...(node.env || {}) };

step = 'C++ tests';
{
  const dir = `build-${TARGET}-cpp`;
  require('./build-dir').fresh(dir, ROOT);
  run('cmake', ['-S', '.', '-B', dir, `-DCMAKE_TOOLCHAIN_FILE=${platform.toolchain}`,
    '-DCMAKE_BUILD_TYPE=Release', '-DGLYPH_CODEC_TESTS=ON']);
  run('cmake', ['--build', dir, '-j4']);
  if (windows) {
    // Each executable once under Wine: ctest's discovery would start Wine
    // once a test, and its first start in a new prefix outlasts the
    // discovery timeout.
    const exes = fs.readdirSync(path.join(ROOT, dir, 'test', 'cpp')).filter((f) => f.endsWith('.exe')).sort();
    if (exes.length === 0) fail(`no test executables in ${dir}/test/cpp`);
    // The test executables link the MinGW runtime's DLLs, which Wine finds
    // through WINEPATH.
    const dlls = ['libstdc++-6.dll', 'libwinpthread-1.dll'].map((dll) => path.dirname(
      run(`${platform.triplet}-g++-posix`, [`-print-file-name=${dll}`]).trim()));
    const env = { ...runnerEnv, WINEPATH: dlls.map((d) => cross.hostPath(TARGET, d)).join(';') };
    let passed = 0;
    for (const exe of exes) {
      const log = run(node.command, [path.join(ROOT, dir, 'test', 'cpp', exe), '--gtest_brief=1'],
        { env, timeout: 10 * 60 * 1000 });
      passed += Number((/\[  PASSED  \] (\d+) test/.exec(log) || [0, 0])[1]);
    }
    say(`${passed} C++ tests passed in ${exes.length} executables`);
  } else {
    const log = run('ctest', ['--test-dir', dir, '--output-on-failure', '-j4'], { env: runnerEnv });
    say(log.trim().split('\n').find((line) => /tests passed/.test(line)) || 'C++ tests passed');
  }
}

step = 'cross build';
const built = cross.build(TARGET);

step = 'exports and imports';
{
  const tool = (name) => `${platform.triplet}-${name}`;
  if (windows) {
    for (const file of Object.values(built)) {
      const table = run(tool('objdump'), ['-p', file]);
      const exported = /\[Ordinal\/Name Pointer\] Table\n((?:\s+\[.*\n)*)/.exec(table);
      const names = exported ? exported[1].trim().split('\n').map((l) => l.trim().split(/\s+/).pop()) : [];
      if (names.join() !== 'napi_register_module_v1') fail(`${file} exports ${names.join() || 'nothing'}`);
      const dlls = [...table.matchAll(/DLL Name: (\S+)/g)].map((m) => m[1].toLowerCase()).sort();
      if (dlls.join() !== 'kernel32.dll,msvcrt.dll,node.exe') fail(`${file} imports from ${dlls.join()}`);
    }
  } else {
    // What a binary asks of the system: its libraries, and the Node-API
    // functions it calls; and what it offers.
    const shape = (readelf, file) => {
      const dynamic = run(readelf, ['-d', '-W', file]);
      const symbols = run(readelf, ['--dyn-syms', '-W', file]).split('\n')
        .map((line) => line.trim().split(/\s+/)).filter((f) => f.length >= 8 && /^\d+:$/.test(f[0]));
      return {
        libraries: [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[(.*)\]/g)].map((m) => m[1]).sort(),
        napi: symbols.filter((f) => f[6] === 'UND' && /^napi_/.test(f[7])).map((f) => f[7].split('@')[0]).sort(),
        // What it takes from libgcc_s, whose symbols are versioned GCC_*.
        libgcc: symbols.filter((f) => f[6] === 'UND' && /@GCC_/.test(f[7])).map((f) => f[7].split('@')[0]).sort(),
        exported: symbols.filter((f) => f[6] !== 'UND' && f[4] !== 'LOCAL').map((f) => f[7]).sort(),
      };
    };
    for (const addon of ADDONS) {
      const host = builtBinary(addon.name);
      if (!fs.existsSync(host)) run(process.execPath, ['scripts/build.js']);
      const want = shape('readelf', host);
      const got = shape(tool('readelf'), built[addon.name]);
      if (got.exported.join() !== 'napi_register_module_v1') fail(`${addon.name} exports ${got.exported.join()}`);
      // 32-bit ARM has no instructions for some integer divisions,
      // conversions and 64-bit bit scans: GCC calls libgcc's helpers for
      // them, which come from libgcc_s (present wherever libstdc++ is). That
      // library is allowed there for those helpers and nothing else, the
      // unwinder least of all.
      const helpers = HELPERS[TARGET];
      if (helpers && got.libraries.includes(helpers.library)) {
        const other = got.libgcc.filter((name) => !helpers.symbols.test(name));
        if (other.length) fail(`${addon.name} imports ${other.join()} from ${helpers.library}`);
        got.libraries = got.libraries.filter((name) => name !== helpers.library);
        got.libgcc = [];
      }
      for (const key of ['libraries', 'napi', 'libgcc']) {
        if (got[key].join() !== want[key].join()) {
          fail(`${addon.name} imports ${key} ${got[key].join()}; the host build ${want[key].join()}`);
        }
      }
    }
  }
  say('each add-on exports its module entry alone and imports what it should');
}

// The package as npm installs it, under PROJECT/node_modules/glyph-codec,
// with `binaries` as the prebuilt ones of `target`.
function stagePackage(project, target, binaries) {
  const installed = path.join(project, 'node_modules', 'glyph-codec');
  const manifest = JSON.parse(fs.readFileSync(path.join(ROOT, 'package.json'), 'utf8'));
  fs.mkdirSync(installed, { recursive: true });
  fs.copyFileSync(path.join(ROOT, 'package.json'), path.join(installed, 'package.json'));
  for (const entry of manifest.files) {
    const from = path.join(ROOT, entry);
    if (entry.startsWith('prebuilds') || !fs.existsSync(from)) continue;
    fs.cpSync(from, path.join(installed, entry), { recursive: true });
  }
  for (const addon of ADDONS) {
    const to = prebuiltBinary(addon.name, target, installed);
    fs.mkdirSync(path.dirname(to), { recursive: true });
    fs.copyFileSync(binaries[addon.name], to);
  }
  fs.writeFileSync(path.join(project, 'package.json'), '{"private":true}\n');
}

step = 'loader and differential sample';
{
  const work = fs.mkdtempSync(path.join(os.tmpdir(), `glyph-codec-${TARGET}-`));
  try {
    const hostProject = path.join(work, 'host');
    const targetProject = path.join(work, 'target');
    if (!fs.existsSync(builtBinary(ADDONS[1].name))) run(process.execPath, ['scripts/build.js']);
    stagePackage(hostProject, `${process.platform}-${process.arch}`,
      Object.fromEntries(ADDONS.map((a) => [a.name, builtBinary(a.name)])));
    stagePackage(targetProject, TARGET, built);
    const script = path.join(ROOT, 'test', 'platform', 'sample.js');
    const hostOut = path.join(work, 'host.json');
    const targetOut = path.join(work, 'target.json');
    run(process.execPath, [script, hostProject, hostOut]);
    const shown = (file) => cross.hostPath(TARGET, file);
    const emulated = spawnSync(node.command, [...node.args, shown(script), shown(targetProject), shown(targetOut)],
      { cwd: ROOT, env: runnerEnv, stdio: 'ignore', timeout: 15 * 60 * 1000 });
    if (emulated.error) fail(emulated.error.message);
    const report = fs.existsSync(targetOut) ? JSON.parse(fs.readFileSync(targetOut, 'utf8')) : null;
    if (!report) fail(`the emulated node wrote no report (status ${emulated.status})`);
    if (report.failed) fail(report.failed.split('\n')[0]);
    const want = JSON.parse(fs.readFileSync(hostOut, 'utf8'));
    if (report.platform !== TARGET) fail(`the emulated node runs as ${report.platform}`);
    if (report.backend !== 'cpp-addon') fail(`the loader chose the ${report.backend} backend`);
    const loaded = ADDONS.map((a) => path.relative(targetProject, prebuiltBinary(a.name, TARGET,
      path.join(targetProject, 'node_modules', 'glyph-codec'))).replace(/^node_modules\/glyph-codec\//, '')).sort();
    if (report.loaded.slice().sort().join() !== loaded.join()) fail(`the loader loaded ${report.loaded.join()}`);
    for (const key of ['exports', 'bytesExports', 'addons']) {
      if (JSON.stringify(report[key]) !== JSON.stringify(want[key])) {
        fail(`${key}: ${JSON.stringify(report[key])}, on the host ${JSON.stringify(want[key])}`);
      }
    }
    if (report.results.length !== want.results.length) fail('the samples differ in number');
    let differ = 0;
    let first = null;
    report.results.forEach((got, i) => {
      for (const call of Object.keys(want.results[i])) {
        if (JSON.stringify(got[call]) !== JSON.stringify(want.results[i][call])) {
          differ++;
          first ??= `sample ${i}, ${call}: ${JSON.stringify(got[call]).slice(0, 120)}, ` +
            `on the host ${JSON.stringify(want.results[i][call]).slice(0, 120)}`;
        }
      }
    });
    if (differ) fail(`${differ} results differ from the host's; first: ${first}`);
    say(`the loader picks prebuilds/${TARGET}/, and ${want.results.length} samples give the host's results`);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

if (windows) {
  step = "the command's tests (file handling)";
  // The fault-injection add-ons too, which some of them load.
  const faultsDir = `build-${TARGET}-faults`;
  cross.build(TARGET, { dir: faultsDir, extra: ['-DGLYPH_CODEC_FAULT_INJECTION=ON'],
    targets: [FAULTS_ADDON.target, BYTES_FAULTS_ADDON.target] });
  const faults = builtBinary(FAULTS_ADDON.name, ROOT, faultsDir);
  const bytesFaults = builtBinary(BYTES_FAULTS_ADDON.name, ROOT, faultsDir);
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-wine-'));
  const log = path.join(out, 'test.log');
  const fd = fs.openSync(log, 'w');
  let result;
  try {
    // The test hooks name the Windows builds of the add-ons.
    result = spawnSync(node.command, [...node.args, '--test', 'test/js/cli.test.js', 'test/js/cli-output.test.js'], {
      cwd: ROOT,
      stdio: ['ignore', fd, fd],
      env: { ...runnerEnv, GLYPH_CODEC_EMULATED: TARGET,
        ...Object.fromEntries(ADDONS.map((a) => [a.hook, cross.hostPath(TARGET, built[a.name])])),
        GLYPH_CODEC_FAULTS_ADDON: cross.hostPath(TARGET, faults),
        GLYPH_CODEC_BYTES_FAULTS_ADDON: cross.hostPath(TARGET, bytesFaults) },
      timeout: 10 * 60 * 1000,
    });
  } finally {
    fs.closeSync(fd);
  }
  const text = fs.readFileSync(log, 'utf8');
  fs.rmSync(out, { recursive: true, force: true });
  if (result.error || result.status !== 0) {
    process.stderr.write(text);
    fail(result.error ? result.error.message : `status ${result.status} (the log is above)`);
  }
  const count = (key) => (new RegExp(`^# ${key} (\\d+)`, 'm').exec(text) || [])[1];
  say(`the command's tests: ${count('pass')} passed, ${count('skipped')} skipped`);
}

say(`passed in ${Math.round((Date.now() - started) / 1000)} s`);
