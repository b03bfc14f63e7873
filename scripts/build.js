#!/usr/bin/env node
'use strict';
// Builds the native add-on. The tools are checked first, so that a missing one
// is named in one line instead of somewhere in a CMake log; the cmake-js log
// is shown only when the build fails.
//
//   node scripts/build.js             build/Release/glyph_codec.node and
//                                     glyph_codec_bytes.node, from source
//   node scripts/build.js --install   what `npm install` runs: keep the prebuilt
//                                     binaries when they load here, else build
//   node scripts/build.js --prebuild  build, then put stripped copies in
//                                     prebuilds/<platform>-<arch>/ (glyph-codec.node,
//                                     glyph-codec-bytes.node)
//   node scripts/build.js --faults    build-faults/Release/glyph_codec_faults.node
//                                     (test-only: host calls can be refused)

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { ADDONS, PLATFORM: platform, builtPath, prebuiltPath } = require('../lib/binaries.js');

const root = path.join(__dirname, '..');
const faults = process.argv.includes('--faults');
const NAMES = Object.keys(ADDONS);

function fail(line) {
  process.stderr.write(`glyph-codec: ${line}\n`);
  process.exit(1);
}

function runs(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  return result.error ? null : result;
}

function checkCmake() {
  const result = runs('cmake', ['--version']);
  if (!result || result.status !== 0) {
    fail('cannot build the native add-on: CMake was not found; install CMake 3.20 or later ' +
         '(e.g. `apt-get install cmake`, `brew install cmake`) and run `npm install` again');
  }
  const version = /cmake version (\d+)\.(\d+)/.exec(result.stdout);
  if (version && (Number(version[1]) < 3 || (Number(version[1]) === 3 && Number(version[2]) < 20))) {
    fail(`cannot build the native add-on: CMake ${version[1]}.${version[2]} is too old; ` +
         'install CMake 3.20 or later and run `npm install` again');
  }
}

function checkCompiler() {
  const fromEnv = process.env.CXX && process.env.CXX.trim();
  if (fromEnv) {
    const [command, ...args] = fromEnv.split(/\s+/);
    const result = runs(command, [...args, '--version']);
    if (!result || result.status !== 0) {
      fail(`cannot build the native add-on: the C++ compiler named by CXX (${fromEnv}) does not ` +
           'run; install it, or unset CXX to use c++, g++ or clang++');
    }
    return;
  }
  const found = ['c++', 'g++', 'clang++'].some((command) => {
    const result = runs(command, ['--version']);
    return result && result.status === 0;
  });
  if (!found) {
    fail('cannot build the native add-on: no C++ compiler was found; install a C++20 compiler ' +
         '(g++ 10 or later, or clang++ 12 or later, e.g. `apt-get install g++`) and run ' +
         '`npm install` again');
  }
}

function checkBuildTool() {
  if (process.platform === 'win32') return;  // CMake brings its own generator there
  const found = ['ninja', 'make'].some((command) => {
    const result = runs(command, ['--version']);
    return result && result.status === 0;
  });
  if (!found) {
    fail('cannot build the native add-on: neither make nor ninja was found; install one ' +
         '(e.g. `apt-get install make`) and run `npm install` again');
  }
}

function build() {
  let cmakeJs;
  try {
    cmakeJs = require.resolve('cmake-js/bin/cmake-js');
  } catch {
    fail('cannot build the native add-on: the cmake-js package is missing; run `npm install` ' +
         'in the package directory');
  }
  const jobs = String(os.availableParallelism ? os.availableParallelism() : os.cpus().length);
  const args = [cmakeJs, 'compile', '--parallel', jobs];
  if (faults) {
    args.push('--out', 'build-faults', '--CDGLYPH_CODEC_FAULT_INJECTION=ON',
              '--target', 'glyph_codec_faults');
  }
  const result = spawnSync(process.execPath, args, {
    cwd: root,
    encoding: 'utf8',
    maxBuffer: 64 * 1024 * 1024,
  });
  if (result.error || result.status !== 0) {
    process.stderr.write(result.stdout || '');
    process.stderr.write(result.stderr || '');
    const why = result.error ? result.error.message : `cmake-js exited with status ${result.status}`;
    fail(`building the native add-on failed (${why}); the build log is above`);
  }
}

function buildFromSource() {
  checkCmake();
  checkCompiler();
  checkBuildTool();
  build();
}

// What each add-on must export, and one call that must work.
const PROBES = {
  codec: `
      const keys = Object.keys(codec).join(',');
      if (keys !== 'compressText,decompressText,estimateTokens,getCompressionInfo,calculateCompressionRatio') {
        throw new Error('unexpected exports: ' + keys);
      }
      if (codec.compressText('x the y') !== 'x \\u27f2 y') throw new Error('compressText gave a wrong result');`,
  bytes: `
      const keys = Object.keys(codec).join(',');
      if (keys !== 'compressBytes,decompressBytes,compressAsync,decompressAsync') {
        throw new Error('unexpected exports: ' + keys);
      }
      const out = codec.compressBytes(Buffer.from('x the y'));
      if (out.toString() !== 'x \\u27f2 y') throw new Error('compressBytes gave a wrong result');`,
};

// Loads a binary in a child process and calls it once, so that one that is
// damaged or made for another system cannot take this process down with it.
// Returns null when it works, else why not.
function whyNotLoadable(binary, name) {
  const probe = `
    try {
      const codec = require(process.argv[1]);${PROBES[name]}
    } catch (error) {
      process.stderr.write(String(error && error.message));
      process.exit(1);
    }`;
  const result = spawnSync(process.execPath, ['-e', probe, binary], {
    encoding: 'utf8',
    timeout: 60_000,
  });
  if (result.error) return result.error.message;
  if (result.signal) return `the loading process was killed by ${result.signal}`;
  if (result.status !== 0) return result.stderr.trim().replace(/\s+/g, ' ') || `status ${result.status}`;
  return null;
}

function isSet(value) {
  return value !== undefined && !/^(|0|false|no)$/i.test(value.trim());
}

// A checkout (a git tree, or sources with their tests) always compiles, so
// that what runs and what is tested is what the sources say; the packed
// package has neither.
function isSourceCheckout() {
  return fs.existsSync(path.join(root, '.git')) || fs.existsSync(path.join(root, 'test'));
}

function install() {
  const forced = isSet(process.env.GLYPH_CODEC_BUILD_FROM_SOURCE) ||
                 isSet(process.env.npm_config_build_from_source);
  if (!forced && !isSourceCheckout() && NAMES.every((name) => fs.existsSync(prebuiltPath(name)))) {
    let why = null;
    for (const name of NAMES) {
      why = whyNotLoadable(prebuiltPath(name), name);
      if (why !== null) break;
    }
    if (why === null) {
      // The loader takes a source build first: one left by an earlier forced
      // build would otherwise be what runs.
      for (const name of NAMES) fs.rmSync(builtPath(name), { force: true });
      process.stdout.write(`glyph-codec: using the prebuilt binary for ${platform} ` +
                           '(set GLYPH_CODEC_BUILD_FROM_SOURCE=1 to compile instead)\n');
      return;
    }
    process.stderr.write(`glyph-codec: the prebuilt binary for ${platform} does not load here ` +
                         `(${why}); building from source\n`);
  }
  buildFromSource();
}

// Strips the symbol table and debug information, but not the dynamic symbols
// that loading needs. Returns null when done, else what went wrong.
function strip(binary) {
  const args = { linux: ['--strip-unneeded'], darwin: ['-x'] }[process.platform];
  if (!args) return null;
  const result = spawnSync('strip', [...args, binary], { encoding: 'utf8' });
  if (result.error) return `cannot run strip: ${result.error.message}`;
  if (result.status !== 0) return `strip failed: ${result.stderr.trim()}`;
  return null;
}

function prebuildOne(name) {
  const built = builtPath(name);
  const prebuilt = prebuiltPath(name);
  // Written beside its final name and renamed into place, so that nobody
  // loads a half-written binary; it keeps the .node suffix that require needs.
  fs.mkdirSync(path.dirname(prebuilt), { recursive: true });
  const partial = path.join(path.dirname(prebuilt), `partial-${process.pid}.node`);
  let problem = null;
  try {
    fs.copyFileSync(built, partial);
    problem = strip(partial);
    if (problem === null) {
      const why = whyNotLoadable(partial, name);
      if (why === null) fs.renameSync(partial, prebuilt);
      else problem = `the stripped binary does not load (${why})`;
    }
  } finally {
    fs.rmSync(partial, { force: true });
  }
  if (problem !== null) fail(`cannot make the prebuilt binary ${ADDONS[name].prebuilt}: ${problem}`);
  const size = fs.statSync(prebuilt).size;
  process.stdout.write(`glyph-codec: ${path.relative(root, prebuilt)} (${size} bytes)\n`);
}

function prebuild() {
  buildFromSource();
  for (const name of NAMES) prebuildOne(name);
}

if (process.argv.includes('--install')) {
  install();
} else if (process.argv.includes('--prebuild')) {
  prebuild();
} else {
  buildFromSource();
}
