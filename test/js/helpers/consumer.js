'use strict';
// The package as a consumer project gets it, quickly: a tarball packed from
// the files the package ships, with this host's own builds as its binaries
// (no cross builds), installed by the npm that runs the tests into empty
// projects of their own.

const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const binaries = require('../../../lib/binaries');

const ROOT = binaries.ROOT;

// The npm that runs this test, else the one on PATH.
function findNpm() {
  const fromEnv = process.env.npm_execpath;
  if (fromEnv && path.basename(fromEnv) === 'npm-cli.js') return fromEnv;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, 'npm');
    if (fs.existsSync(candidate)) return fs.realpathSync(candidate);
  }
  return null;
}
const NPM = findNpm();

// A directory holding only node and sh (npm runs scripts through sh), and
// what `tools` names from the PATH of this run: node's own directory may hold
// cmake and c++ as well.
function barePath(dir, tools = []) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.symlinkSync(process.execPath, path.join(bin, 'node'));
  fs.symlinkSync('/bin/sh', path.join(bin, 'sh'));
  for (const tool of tools) {
    const found = (process.env.PATH || '').split(path.delimiter)
      .map((dir) => path.join(dir, tool)).find((file) => fs.existsSync(file));
    if (found) fs.symlinkSync(found, path.join(bin, tool));
  }
  return bin;
}

// The environment of the npm that runs this test describes that run (its
// project, its lifecycle event); the child npm gets only the user's own
// configuration and cache.
function cleanEnv(overrides) {
  const keep = new Set(['npm_config_cache', 'npm_config_userconfig', 'npm_config_globalconfig',
    'npm_config_registry']);
  const env = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (!/^npm_/i.test(key) || keep.has(key.toLowerCase())) env[key] = value;
  }
  return { ...env, ...overrides };
}

function run(command, args, options) {
  return new Promise((resolve) => {
    execFile(command, args, { encoding: 'utf8', maxBuffer: 16 * 1024 * 1024, ...options },
      (error, stdout, stderr) => {
        const status = error ? (typeof error.code === 'number' ? error.code : -1) : 0;
        resolve({ status, stdout, stderr: stderr + (error && status === -1 ? error.message : '') });
      });
  });
}

function npm(args, options) {
  return run(process.execPath, [NPM, '--no-audit', '--no-fund', '--no-update-notifier', ...args],
    options);
}

// Packs into `dir` what the package ships, with the WebAssembly module (when
// it is built) and, when `native`, this host's add-ons as its prebuilt
// binaries. Returns the tarball's path.
async function packHostOnly(dir, { native }) {
  const stage = path.join(dir, native ? 'stage-native' : 'stage-wasm');
  const manifest = JSON.parse(fs.readFileSync(path.join(ROOT, 'package.json'), 'utf8'));
  for (const entry of [...manifest.files, 'package.json', 'LICENSE']) {
    if (entry.startsWith('prebuilds')) continue;
    const from = path.join(ROOT, entry);
    if (fs.existsSync(from)) fs.cpSync(from, path.join(stage, entry), { recursive: true });
  }
  const toolsLock = require('../../../scripts/build-tools');
  fs.writeFileSync(path.join(stage, path.relative(ROOT, toolsLock.LOCK_FILE)), JSON.stringify(
    toolsLock.toolsProject(JSON.parse(fs.readFileSync(path.join(ROOT, 'package-lock.json'), 'utf8')))));
  const place = (from, to) => {
    fs.mkdirSync(path.dirname(to), { recursive: true });
    fs.copyFileSync(from, to);
  };
  if (fs.existsSync(binaries.builtWasm())) place(binaries.builtWasm(), binaries.prebuiltWasm(stage));
  if (native) {
    for (const addon of binaries.ADDONS) {
      place(binaries.builtBinary(addon.name), binaries.prebuiltBinary(addon.name, undefined, stage));
    }
  }
  const out = path.join(dir, native ? 'native' : 'wasm');
  fs.mkdirSync(out);
  const pack = await npm(['pack', '--ignore-scripts', '--pack-destination', out],
    { cwd: stage, env: cleanEnv({}) });
  if (pack.status !== 0) throw new Error(`npm pack failed: ${pack.stdout}${pack.stderr}`);
  fs.rmSync(stage, { recursive: true, force: true });
  return path.join(out, fs.readdirSync(out).find((name) => name.endsWith('.tgz')));
}

// An empty project of its own under `dir`, and an environment whose PATH
// holds no build tools but `tools`.
function project(dir, name, tools = []) {
  const home = path.join(dir, name);
  fs.mkdirSync(home);
  fs.writeFileSync(path.join(home, 'package.json'),
    JSON.stringify({ name: `consumer-${name}`, version: '1.0.0', private: true }));
  return { home, env: cleanEnv({ PATH: barePath(home, tools) }) };
}

module.exports = { NPM, barePath, cleanEnv, run, npm, packHostOnly, project };
