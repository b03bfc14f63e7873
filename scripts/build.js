#!/usr/bin/env node
'use strict';
// Every build of the project goes through here, one verb a mode. The tools
// are checked first, so that a missing one is named in one line instead of
// somewhere in a CMake log; the cmake-js log is shown only when the build
// fails.
//
//   node scripts/build.js addon          build/Release/<name>.node for each add-on of
//                                        lib/binaries.js, from source (npm run build)
//   node scripts/build.js faults         build-faults/Release/glyph_codec_faults.node
//                                        (test-only: host calls can be refused)
//   node scripts/build.js wasm           the codec core as WebAssembly (clang 14 and
//                                        wasi-libc) into build-wasm/, placed load-checked
//                                        where the package keeps it, prebuilds/wasm32/
//   node scripts/build.js wasm --if-available
//                                        the same where that toolchain is installed;
//                                        elsewhere one line saying why not, and exit 0
//   node scripts/build.js cpp            build-cpp/, the C++ tests (npm run test:cpp)
//   node scripts/build.js wasi           build-wasi/, the C++ tests and the fuzz replays as
//                                        WASI programs, SIMD128 on, which its ctest runs
//                                        under this node's WASI (npm run test:wasi)
//   node scripts/build.js test           what the JavaScript tests load: addon, faults,
//                                        and wasm where its toolchain is (npm run test:js)
//   node scripts/build.js bench          addon, wasm and build-bench/ (npm run bench)
//   node scripts/build.js prebuilds      every shipped binary, stripped and load-checked:
//                                        prebuilds/<platform>/ for each platform, and
//                                        prebuilds/wasm32/ (what `npm pack` runs);
//                                        GLYPH_CODEC_PREBUILDS=host: this platform's and
//                                        the WebAssembly module (where its toolchain is),
//                                        no cross builds
//   node scripts/build.js installed      a source build inside an installed package
//                                        (`npx glyph-codec build`): fetches cmake-js when
//                                        the package has none, load-checks what it built,
//                                        and leaves nothing half-built behind

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const binaries = require('../lib/binaries');

const root = binaries.ROOT;
const platform = binaries.currentPlatform();

function fail(line) {
  process.stderr.write(`glyph-codec: ${line}\n`);
  process.exit(1);
}

function runs(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  return result.error ? null : result;
}

// Each check gives null when the tool is there, else what is missing and how
// to get it, in the words of one line.
function checkCmake() {
  const result = runs('cmake', ['--version']);
  if (!result || result.status !== 0) {
    return {
      why: 'CMake was not found',
      hint: 'install CMake 3.20 or later (e.g. `apt-get install cmake`, `brew install cmake`)',
    };
  }
  const version = /cmake version (\d+)\.(\d+)/.exec(result.stdout);
  if (version && (Number(version[1]) < 3 || (Number(version[1]) === 3 && Number(version[2]) < 20))) {
    return { why: `CMake ${version[1]}.${version[2]} is too old`, hint: 'install CMake 3.20 or later' };
  }
  return null;
}

function checkCompiler() {
  const fromEnv = process.env.CXX && process.env.CXX.trim();
  if (fromEnv) {
    const [command, ...args] = fromEnv.split(/\s+/);
    const result = runs(command, [...args, '--version']);
    if (!result || result.status !== 0) {
      return {
        why: `the C++ compiler named by CXX (${fromEnv}) does not run`,
        hint: 'install it, or unset CXX to use c++, g++ or clang++',
      };
    }
    return null;
  }
  const found = ['c++', 'g++', 'clang++'].some((command) => {
    const result = runs(command, ['--version']);
    return result && result.status === 0;
  });
  if (found) return null;
  return {
    why: 'no C++ compiler was found',
    hint: 'install a C++20 compiler (g++ 10 or later, or clang++ 12 or later, e.g. `apt-get install g++`)',
  };
}

function checkBuildTool() {
  if (process.platform === 'win32') return null;  // CMake brings its own generator there
  const found = ['ninja', 'make'].some((command) => {
    const result = runs(command, ['--version']);
    return result && result.status === 0;
  });
  if (found) return null;
  return { why: 'neither make nor ninja was found', hint: 'install one (e.g. `apt-get install make`)' };
}

// The first tool of a source build that is missing, or null.
function missingTool() {
  return checkCmake() ?? checkCompiler() ?? checkBuildTool();
}

function cannotBuild({ why, hint }, again) {
  fail(`cannot build the native add-on: ${why}; ${hint}, then run \`${again}\` again`);
}

// cmake-js drives the build. It is a devDependency, not a dependency, so that
// a user whose platform has a prebuilt binary installs no build tooling; a
// package without it (an install that builds from source) fetches it once,
// with the npm that runs the install, into build-tools/ inside the package.
const TOOLS_DIR = path.join(root, 'build-tools');

// The exact build tools of the packed package's lockfile (scripts/build-tools.js),
// or null.
function pinnedTools() {
  const lock = require('./build-tools').LOCK_FILE;
  return fs.existsSync(lock) ? JSON.parse(fs.readFileSync(lock, 'utf8')) : null;
}

// The cmake-js versions this package is built with.
function cmakeJsRange(pinned) {
  if (pinned) return pinned.manifest.dependencies['cmake-js'];
  const { devDependencies } = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  return devDependencies && devDependencies['cmake-js'];
}

function majorOf(version) {
  const match = /^\D*(\d+)/.exec(version || '');
  return match ? Number(match[1]) : NaN;
}

// A cmake-js of the major version this package is built with, found from
// `paths`, or null.
function resolveCmakeJs(paths, range) {
  let manifest;
  try {
    manifest = require.resolve('cmake-js/package.json', { paths });
  } catch {
    return null;
  }
  const { version } = JSON.parse(fs.readFileSync(manifest, 'utf8'));
  if (majorOf(version) !== majorOf(range)) return null;
  return path.join(path.dirname(manifest), 'bin', 'cmake-js');
}

// npm's own script: the npm that runs this install, else the one beside
// node, else the one on PATH.
function findNpm() {
  const candidates = [process.env.npm_execpath,
    path.join(path.dirname(process.execPath), 'node_modules', 'npm', 'bin', 'npm-cli.js'),
    path.join(path.dirname(process.execPath), '..', 'lib', 'node_modules', 'npm', 'bin', 'npm-cli.js')];
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (dir) candidates.push(path.join(dir, 'npm'));
  }
  for (const candidate of candidates) {
    if (!candidate || !fs.existsSync(candidate)) continue;
    const real = fs.realpathSync(candidate);
    if (path.basename(real) === 'npm-cli.js') return real;
  }
  return null;
}

// The install that runs this script set npm_* variables for its own project
// (global, prefix, omit, save...): the npm that fetches the tools keeps only
// where the registry and the cache are and how to reach them.
function npmEnv() {
  const keep = new RegExp('^npm_config_(registry|cache|userconfig|globalconfig|offline|' +
    'prefer_offline|prefer_online|proxy|https_proxy|noproxy|strict_ssl|cafile|ca|fetch_[a-z_]+|' +
    'maxsockets)$', 'i');
  const env = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (!/^npm_/i.test(key) || keep.test(key)) env[key] = value;
  }
  return env;
}

// Where cmake-js is, fetching it when needed: { cmakeJs } or { why }.
function cmakeJs() {
  const pinned = pinnedTools();
  const range = cmakeJsRange(pinned);
  if (!range) return { why: 'the package names no cmake-js version to build with' };
  const found = resolveCmakeJs([root], range) ?? resolveCmakeJs([TOOLS_DIR], range);
  if (found) return { cmakeJs: found };
  const npm = findNpm();
  if (!npm) return { why: `cmake-js ${range} is needed and npm was not found to fetch it` };
  // Fetched beside the final place and moved there when complete, so that an
  // interrupted fetch is never taken for the tools.
  const partial = `${TOOLS_DIR}.partial-${process.pid}`;
  fs.rmSync(partial, { recursive: true, force: true });
  fs.mkdirSync(partial, { recursive: true });
  // The packed package has the exact versions of its lockfile; without
  // them, the newest of the range.
  const manifest = pinned ? pinned.manifest : {
    name: 'glyph-codec-build-tools', version: '1.0.0', private: true, dependencies: { 'cmake-js': range },
  };
  const write = (name, value) => fs.writeFileSync(path.join(partial, name), JSON.stringify(value, null, 2) + '\n');
  write('package.json', manifest);
  if (pinned) write('package-lock.json', pinned.lock);
  const wanted = `cmake-js ${manifest.dependencies['cmake-js']}`;
  process.stderr.write(`glyph-codec: fetching ${wanted} to build the native add-on\n`);
  const result = spawnSync(process.execPath, [npm, pinned ? 'ci' : 'install', '--prefix', partial,
    ...(pinned ? [] : ['--no-package-lock']), '--no-audit', '--no-fund', '--no-update-notifier',
    '--ignore-scripts', '--omit=dev', '--loglevel=error'], { cwd: partial, env: npmEnv(), encoding: 'utf8' });
  if (!result.error && result.status === 0) {
    fs.rmSync(TOOLS_DIR, { recursive: true, force: true });
    fs.renameSync(partial, TOOLS_DIR);
    const fetched = resolveCmakeJs([TOOLS_DIR], range);
    if (fetched) return { cmakeJs: fetched };
  }
  fs.rmSync(partial, { recursive: true, force: true });
  const detail = result.error ? result.error.message
    : (result.stderr || '').trim().split('\n').filter(Boolean).pop() ||
      (result.status === 0 ? 'npm installed no cmake-js' : `npm exited with status ${result.status}`);
  return { why: `${wanted} could not be fetched (${detail.replace(/\s+/g, ' ')})` };
}

// Runs cmake-js for one build directory; returns null when it built, else
// why not (the build log is written out first).
function build({ out = 'build', defines = [], target = null } = {}) {
  const tool = cmakeJs();
  if (tool.why) return tool.why;
  // CMAKE_BUILD_PARALLEL_LEVEL, CMake's own variable, bounds the jobs on a
  // shared machine.
  const jobs = process.env.CMAKE_BUILD_PARALLEL_LEVEL ||
    String(os.availableParallelism ? os.availableParallelism() : os.cpus().length);
  require('./build-dir').fresh(out, root);
  const args = [tool.cmakeJs, 'compile', '--parallel', jobs];
  if (out !== 'build') args.push('--out', out);
  for (const define of defines) args.push(`--CD${define}`);
  if (target) args.push('--target', target);
  const result = spawnSync(process.execPath, args, {
    cwd: root,
    encoding: 'utf8',
    maxBuffer: 64 * 1024 * 1024,
  });
  if (result.error || result.status !== 0) {
    process.stderr.write(result.stdout || '');
    process.stderr.write(result.stderr || '');
    const why = result.error ? result.error.message : `cmake-js exited with status ${result.status}`;
    return `building the native add-on failed (${why}); the build log is above`;
  }
  return null;
}

const FAULTS_BUILD = { out: 'build-faults', defines: ['GLYPH_CODEC_FAULT_INJECTION=ON'],
  target: binaries.FAULT_BUILDS_TARGET };
const BENCH_BUILD = { out: 'build-bench', defines: ['GLYPH_CODEC_BENCH=ON'], target: 'glyph_codec_bench' };

function buildFromSource(options) {
  const missing = missingTool();
  if (missing) cannotBuild(missing, 'npm run build');
  const failed = build(options);
  if (failed !== null) fail(failed);
}

// Loads a binary in a child process and calls it once, so that one that is
// damaged or made for another system cannot take this process down with it.
// `runner` runs another platform's node (under qemu or Wine); `shown` is the
// binary's path as that node sees it. Returns null when it works, else why not.
function whyNotLoadable(binary, addon, { runner = null, shown = binary } = {}) {
  const probe = `
    try {
      const codec = require(process.argv[1]);
      const keys = Object.keys(codec).join(',');
      if (keys !== ${JSON.stringify(addon.exports.join(','))}) {
        throw new Error('unexpected exports: ' + keys);
      }
      if (!(${addon.check})) throw new Error('its check call gave a wrong result');
    } catch (error) {
      process.stderr.write(String(error && error.message));
      process.exit(1);
    }`;
  const command = runner ? runner.command : process.execPath;
  const args = [...(runner ? runner.args : []), '-e', probe, shown];
  const env = runner && runner.env ? { ...process.env, ...runner.env } : process.env;
  const result = spawnSync(command, args, { encoding: 'utf8', timeout: 300_000, env });
  if (result.error) return result.error.message;
  if (result.signal) return `the loading process was killed by ${result.signal}`;
  if (result.status !== 0) return result.stderr.trim().replace(/\s+/g, ' ') || `status ${result.status}`;
  return null;
}

// The source build of an installed package, asked for with
// `npx glyph-codec build`: both add-ons, each load-checked, after which the
// loader takes them before the prebuilt binary. What fails leaves nothing
// behind, so the prebuilt binary or the WebAssembly module keeps serving.
function buildInstalled() {
  const again = binaries.BUILD_COMMAND;
  const missing = missingTool();
  if (missing) cannotBuild(missing, again);
  const failed = build() ?? binaries.ADDONS.map((addon) => {
    const why = whyNotLoadable(binaries.builtBinary(addon.name), addon);
    return why === null ? null : `the binary built from source does not load (${why})`;
  }).find((problem) => problem !== null) ?? null;
  if (failed !== null) {
    for (const addon of binaries.ADDONS) fs.rmSync(binaries.builtBinary(addon.name), { force: true });
    fail(failed);
  }
  const built = binaries.ADDONS.map((addon) => path.relative(root, binaries.builtBinary(addon.name)));
  process.stdout.write(`glyph-codec: built ${built.join(' and ')} from source for ${platform}; ` +
    'they load from now on\n');
}

// Strips the symbol table and debug information, but not the dynamic symbols
// that loading needs, with the strip of the binary's own target. Returns
// null when done, else what went wrong.
function strip(binary, command) {
  const result = spawnSync(command[0], [...command.slice(1), binary], { encoding: 'utf8' });
  if (result.error) return `cannot run ${command[0]}: ${result.error.message}`;
  if (result.status !== 0) return `${command[0]} failed: ${result.stderr.trim()}`;
  return null;
}

const HOST_STRIP = { linux: ['strip', '--strip-unneeded'], darwin: ['strip', '-x'] }[process.platform];

// Copies `from` to `to` through a partial file beside it, made ready by
// `prepare` (strip, load check; null when fine, else why not), so that nobody
// loads a half-written binary; the partial keeps the suffix that loading needs.
function placeChecked(from, to, prepare) {
  fs.mkdirSync(path.dirname(to), { recursive: true });
  const partial = path.join(path.dirname(to), `partial-${process.pid}${path.extname(to)}`);
  let problem = null;
  try {
    fs.copyFileSync(from, partial);
    problem = prepare(partial);
    if (problem === null) fs.renameSync(partial, to);
  } finally {
    fs.rmSync(partial, { force: true });
  }
  if (problem !== null) fail(`cannot make ${path.relative(root, to)}: ${problem}`);
  process.stdout.write(`glyph-codec: ${path.relative(root, to)} (${fs.statSync(to).size} bytes)\n`);
}

function prebuildHost() {
  buildFromSource();
  for (const addon of binaries.ADDONS) {
    placeChecked(binaries.builtBinary(addon.name), binaries.prebuiltBinary(addon.name), (partial) => {
      const stripped = HOST_STRIP ? strip(partial, HOST_STRIP) : null;
      if (stripped !== null) return stripped;
      const why = whyNotLoadable(partial, addon);
      return why === null ? null : `the stripped binary does not load (${why})`;
    });
  }
}

function prebuildCross(target) {
  const cross = require('./cross');
  const built = cross.build(target);
  const runner = cross.node(target);
  for (const addon of binaries.ADDONS) {
    placeChecked(built[addon.name], binaries.prebuiltBinary(addon.name, target), (partial) => {
      const stripped = strip(partial, cross.PLATFORMS[target].strip);
      if (stripped !== null) return stripped;
      const why = whyNotLoadable(partial, addon, { runner, shown: cross.hostPath(target, partial) });
      return why === null ? null : `the stripped binary does not load under emulation (${why})`;
    });
  }
}

// What the WebAssembly build needs and this machine lacks, as a phrase, or
// null when it has it all.
function wasmToolsMissing() {
  const missing = [];
  for (const command of ['clang++-14', 'wasm-ld-14']) {
    const result = runs(command, ['--version']);
    if (!result || result.status !== 0) missing.push(command);
  }
  for (const file of ['/usr/include/wasm32-wasi/stdio.h', '/usr/lib/wasm32-wasi/libc.a',
    '/usr/lib/wasm32-wasi/libc++.a']) {
    if (!fs.existsSync(file)) missing.push(file);
  }
  return missing.length === 0 ? null : missing.join(', ');
}

// The WebAssembly module, through CMake with the wasm32 toolchain file.
// `ifAvailable`: where its toolchain is missing, say so and return null
// instead of installing it.
function buildWasm({ ifAvailable = false } = {}) {
  const cross = require('./cross');
  if (ifAvailable) {
    const missing = wasmToolsMissing();
    if (missing !== null) {
      process.stdout.write(`glyph-codec: skipping the WebAssembly build: ${missing} not found ` +
        '(bash scripts/tools.sh wasm installs them)\n');
      return null;
    }
  } else {
    cross.run('bash', [path.join(root, 'scripts', 'tools.sh'), 'wasm'],
              { stdio: ['ignore', 'inherit', 'inherit'] });
  }
  require('./build-dir').fresh('build-wasm', root);
  cross.run('cmake', ['-S', '.', '-B', 'build-wasm', '-DCMAKE_TOOLCHAIN_FILE=scripts/cmake/wasm32-wasi.cmake',
    '-DCMAKE_BUILD_TYPE=Release', '-DGLYPH_CODEC_TESTS=OFF',
    `-DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${path.join(root, 'build-wasm')}`]);
  cross.run('cmake', ['--build', 'build-wasm', '-j4', '--target', 'glyph_codec_wasm']);
  return binaries.builtWasm();
}

function prebuildWasm(options) {
  const built = buildWasm(options);
  if (built === null) return false;
  placeChecked(built, binaries.prebuiltWasm(), (partial) => {
    try {
      const codec = require('../lib/wasm-backend').fromBytes(fs.readFileSync(partial));
      return codec.compressText('x the y') === 'x \u27f2 y' ? null : 'compressText gave a wrong result';
    } catch (error) {
      return `it does not load (${error.message})`;
    }
  });
  return true;
}

// GLYPH_CODEC_PREBUILDS=host packs what this machine builds alone; the
// prebuilt binaries of other platforms from an earlier full run are removed,
// so that no binary of older sources is packed.
function makePrebuilds() {
  require('./build-tools').writeLock();
  const hostOnly = process.env.GLYPH_CODEC_PREBUILDS === 'host';
  for (const target of binaries.PREBUILT_PLATFORMS) {
    if (target === platform) prebuildHost();
    else if (!hostOnly) prebuildCross(target);
    else fs.rmSync(path.dirname(binaries.prebuiltBinary(binaries.ADDONS[0].name, target)),
      { recursive: true, force: true });
  }
  if (!prebuildWasm({ ifAvailable: hostOnly })) {
    fs.rmSync(binaries.prebuiltWasm(), { force: true });
  }
  // A pack of this platform alone is what the tests make: the recorded
  // sizes stay those of the last full run.
  if (!hostOnly) recordSizes([...binaries.PREBUILT_PLATFORMS, 'wasm32']);
}

// The sizes of the binaries just made, into docs/building.md (scripts/figures.js):
// `built` names the platforms made in this run (wasm32 for the WebAssembly
// module); the others keep their last sizes there.
function recordSizes(built) {
  const date = new Date().toISOString().slice(0, 10);
  const files = (target) => (target === 'wasm32' ? [[binaries.WASM_NAME, binaries.prebuiltWasm()]]
    : binaries.ADDONS.map((a) => [`${a.name}.node`, binaries.prebuiltBinary(a.name, target)]));
  const platforms = {};
  for (const target of built) {
    platforms[target] = { date, sizes: Object.fromEntries(files(target).map(([name, file]) => [name, fs.statSync(file).size])) };
  }
  // The docs are written in a source checkout; a packed copy has no figures
  // script to write them with.
  if (fs.existsSync(path.join(__dirname, 'figures.js'))) require('./figures').record('sizes', { platforms });
}

// The C++ tests, built with plain CMake: they need no Node.js.
function buildCppTests() {
  const cross = require('./cross');
  require('./build-dir').fresh('build-cpp', root);
  cross.run('cmake', ['-S', '.', '-B', 'build-cpp', '-DGLYPH_CODEC_TESTS=ON']);
  cross.run('cmake', ['--build', 'build-cpp', `-j${process.env.CMAKE_BUILD_PARALLEL_LEVEL || 4}`]);
}

// The C++ tests and the fuzz replays for wasm32-wasi, with the toolchain of
// the WebAssembly module and GoogleTest from Debian's sources
// (scripts/tools.sh wasm installs both); ctest runs them through
// scripts/wasi-run.js on the node that runs this build.
function buildWasiTests() {
  const cross = require('./cross');
  cross.run('bash', [path.join(root, 'scripts', 'tools.sh'), 'wasm'], { stdio: ['ignore', 'inherit', 'inherit'] });
  require('./build-dir').fresh('build-wasi', root);
  cross.run('cmake', ['-S', '.', '-B', 'build-wasi', '-DCMAKE_TOOLCHAIN_FILE=scripts/cmake/wasm32-wasi.cmake',
    '-DCMAKE_BUILD_TYPE=Release', '-DGLYPH_CODEC_WASI_TESTS=ON', `-DGLYPH_CODEC_NODE=${process.execPath}`]);
  cross.run('cmake', ['--build', 'build-wasi', `-j${process.env.CMAKE_BUILD_PARALLEL_LEVEL || 4}`]);
}

const VERBS = {
  addon: () => buildFromSource(),
  faults: () => buildFromSource(FAULTS_BUILD),
  wasm: (options) => prebuildWasm(options),
  cpp: () => buildCppTests(),
  wasi: () => buildWasiTests(),
  test: () => {
    buildFromSource();
    buildFromSource(FAULTS_BUILD);
    prebuildWasm({ ifAvailable: true });
  },
  bench: () => {
    buildFromSource();
    prebuildWasm();
    buildFromSource(BENCH_BUILD);
  },
  prebuilds: () => makePrebuilds(),
  installed: () => buildInstalled(),
};

const [verb = 'addon', ...rest] = process.argv.slice(2);
const unknown = rest.filter((arg) => arg !== '--if-available');
if (!Object.hasOwn(VERBS, verb) || unknown.length > 0 || (rest.length > 0 && verb !== 'wasm')) {
  fail(`usage: node scripts/build.js ${Object.keys(VERBS).join('|')} (wasm also takes --if-available); ` +
    `not ${process.argv.slice(2).join(' ')}`);
}
VERBS[verb]({ ifAvailable: rest.includes('--if-available') });
