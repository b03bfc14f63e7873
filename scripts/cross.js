'use strict';
// The platforms whose binaries are cross-built here, and how, from the one
// table of targets (scripts/targets.json: triplet, emulator, Node.js build):
// the CMake toolchain file, the target's own strip, and how to run that
// platform's Node.js on this machine (qemu-user for Linux on other CPUs, Wine
// for Windows). The tools come from scripts/tools.sh, which is run first and
// skips what is present.
//
//   const cross = require('./cross');
//   cross.build('linux-arm64')    -> { 'glyph_codec': '/…/build-linux-arm64/Release/glyph_codec.node', … }
//   cross.node('linux-arm64')     -> { command, args }: that platform's node

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { ADDONS, ROOT, builtBinary } = require('../lib/binaries');

const TOOLS_SCRIPT = path.join(ROOT, 'scripts', 'tools.sh');

// Where scripts/tools.sh unpacks what it fetches.
function toolsDir() {
  return process.env.GLYPH_CODEC_TOOLS || path.join(require('node:os').homedir(), '.cache', 'glyph-codec-tools');
}

const TARGETS = require('./targets.json');

function linuxTarget(name, t) {
  return {
    tools: name,
    triplet: t.triplet,
    toolchain: `scripts/cmake/${name}.cmake`,
    strip: [`${t.triplet}-strip`, '--strip-unneeded'],
    nodePackage: t.node.package,
    // That CPU's node runs through qemu-user, with the cross root's loader
    // and libraries.
    runner: (node) => ({ command: t.qemu, args: ['-L', `/usr/${t.triplet}`, node] }),
    nodeFile: 'node',
  };
}

function windowsTarget(name, t) {
  return {
    tools: name,
    triplet: t.triplet,
    toolchain: 'scripts/cmake/win32-x64-mingw.cmake',
    // strip writes a new PE time stamp, the current time unless
    // SOURCE_DATE_EPOCH says otherwise: zero, as the linker leaves it.
    strip: ['env', 'SOURCE_DATE_EPOCH=0', `${t.triplet}-strip`, '--strip-unneeded'],
    nodePackage: t.node.package,
    // A Wine prefix of the project's own, under the tools directory, quiet,
    // with no desktop integration asked for.
    runner: (node) => ({
      command: 'wine',
      args: [node],
      env: {
        WINEPREFIX: path.join(toolsDir(), 'wine-prefix'),
        WINEDEBUG: '-all',
        WINEDLLOVERRIDES: 'mscoree,mshtml=',
      },
    }),
    nodeFile: 'node.exe',
    // Node.js 20 refuses to start on the Windows 7 that a new Wine prefix
    // reports: make the prefix report Windows 10, once.
    prepare(runner) {
      const marker = path.join(runner.env.WINEPREFIX, '.glyph-codec-win10');
      if (fs.existsSync(marker)) return;
      run('wine', ['reg', 'add', 'HKCU\\Software\\Wine', '/v', 'Version', '/d', 'win10', '/f'],
          { env: { ...process.env, ...runner.env } });
      fs.writeFileSync(marker, '');
    },
  };
}

const PLATFORMS = Object.fromEntries(Object.entries(TARGETS).map(([name, t]) =>
  [name, t.wine ? windowsTarget(name, t) : linuxTarget(name, t)]));

function fail(line) {
  process.stderr.write(`glyph-codec: ${line}\n`);
  process.exit(1);
}

function run(command, args, options = {}) {
  const result = spawnSync(command, args, {
    cwd: ROOT, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024, ...options,
  });
  if (result.error || result.status !== 0) {
    process.stderr.write(result.stdout || '');
    process.stderr.write(result.stderr || '');
    const why = result.error ? result.error.message : `status ${result.status}`;
    fail(`${command} ${args.join(' ')} failed (${why})`);
  }
  return result.stdout;
}

function platform(name) {
  const found = PLATFORMS[name];
  if (!found) fail(`no cross build is known for ${name}`);
  return found;
}

// Installs (or finds present) the tools of one platform's cross build.
function installTools(name) {
  run('bash', [TOOLS_SCRIPT, platform(name).tools], { stdio: ['ignore', 'inherit', 'inherit'] });
}

function buildDir(name) {
  return `build-${name}`;
}

// Configures and builds every add-on of ADDONS for `name`; returns their
// paths by add-on name. `extra` adds CMake definitions (the C++ tests).
function build(name, { dir = buildDir(name), extra = [], targets = ADDONS.map((a) => a.target) } = {}) {
  const p = platform(name);
  installTools(name);
  const out = path.join(ROOT, dir, 'Release');
  require('./build-dir').fresh(dir, ROOT);
  run('cmake', ['-S', '.', '-B', dir, `-DCMAKE_TOOLCHAIN_FILE=${p.toolchain}`,
    '-DCMAKE_BUILD_TYPE=Release', '-DGLYPH_CODEC_ADDON=ON', '-DGLYPH_CODEC_TESTS=OFF',
    `-DCMAKE_LIBRARY_OUTPUT_DIRECTORY=${out}`, `-DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${out}`,
    ...extra]);
  run('cmake', ['--build', dir, '-j4', '--target', ...targets]);
  return Object.fromEntries(ADDONS.map((a) => [a.name, builtBinary(a.name, ROOT, dir)]));
}

// That platform's Node.js (from the npm registry, integrity-checked by
// tools.sh), as a command and arguments that run it here.
function node(name) {
  const p = platform(name);
  const dir = run('bash', [TOOLS_SCRIPT, 'node-dir', name]).trim();
  const file = path.join(dir, p.nodeFile);
  if (!fs.existsSync(file)) fail(`${file} is missing`);
  const runner = p.runner(file);
  if (p.prepare) p.prepare(runner);
  return runner;
}

// A path as that platform's Node.js sees it: Wine maps / to drive Z:.
function hostPath(name, file) {
  return name.startsWith('win32-') ? `Z:${file.replace(/\//g, '\\')}` : file;
}

module.exports = { PLATFORMS, TARGETS, toolsDir, build, buildDir, node, hostPath, installTools, run };
