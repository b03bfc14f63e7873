#!/usr/bin/env node
'use strict';
// Tests the win32-x64 build on this machine under Wine (npm run test:win32):
// both add-ons (shipped and fault-injection) cross-built with MinGW-w64, the
// DLL's export and import tables checked, and the JavaScript suite run by the
// Windows Node.js from the npm registry. Tests that need a POSIX shell or
// signals skip themselves there, saying why.
//
// Node.js under Wine cannot write to a pipe of this machine, so its output
// goes to a file, printed afterwards.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const cross = require('./cross');
const { ADDONS, FAULTS_ADDON, BYTES_FAULTS_ADDON, ROOT, builtBinary } = require('../lib/binaries');

const TARGET = 'win32-x64';
const DIR = 'build-win32-x64-test';
const started = Date.now();

function fail(line) {
  process.stderr.write(`scripts/test-win32.js: ${line}\n`);
  process.exit(1);
}

cross.build(TARGET, { dir: DIR, extra: ['-DGLYPH_CODEC_FAULT_INJECTION=ON'],
  targets: [...ADDONS.map((a) => a.target), FAULTS_ADDON.target, BYTES_FAULTS_ADDON.target] });
const faults = builtBinary(FAULTS_ADDON.name, ROOT, DIR);
const bytesFaults = builtBinary(BYTES_FAULTS_ADDON.name, ROOT, DIR);

// Only the module entry exported; imports from the host, the system and the
// C runtime alone (libstdc++, libgcc and winpthread are linked in).
for (const file of [...ADDONS.map((a) => builtBinary(a.name, ROOT, DIR)), faults]) {
  const table = cross.run('x86_64-w64-mingw32-objdump', ['-p', file]);
  const exported = /\[Ordinal\/Name Pointer\] Table\n((?:\s+\[.*\n)*)/.exec(table);
  const names = exported ? exported[1].trim().split('\n').map((l) => l.trim().split(/\s+/).pop()) : [];
  if (names.join() !== 'napi_register_module_v1') fail(`${file} exports ${names.join() || 'nothing'}`);
  const dlls = [...table.matchAll(/DLL Name: (\S+)/g)].map((m) => m[1].toLowerCase()).sort();
  if (dlls.join() !== 'kernel32.dll,msvcrt.dll,node.exe') fail(`${file} imports from ${dlls.join()}`);
}

const node = cross.node(TARGET);
const tests = fs.readdirSync(path.join(ROOT, 'test', 'js'))
  .filter((name) => /\.test\.m?js$/.test(name)).sort().map((name) => `test/js/${name}`);
const out = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-wine-'));
const log = path.join(out, 'test.log');
const fd = fs.openSync(log, 'w');
let result;
try {
  result = spawnSync(node.command, [...node.args, '--test', ...tests], {
    cwd: ROOT,
    stdio: ['ignore', fd, fd],
    // Every add-on's test hook names its Windows build.
    env: { ...process.env, ...node.env, GLYPH_CODEC_EMULATED: TARGET,
      ...Object.fromEntries(ADDONS.map((a) =>
        [a.hook, cross.hostPath(TARGET, builtBinary(a.name, ROOT, DIR))])),
      GLYPH_CODEC_FAULTS_ADDON: cross.hostPath(TARGET, faults),
      GLYPH_CODEC_BYTES_FAULTS_ADDON: cross.hostPath(TARGET, bytesFaults) },
    timeout: 15 * 60 * 1000,
  });
} finally {
  fs.closeSync(fd);
}
process.stdout.write(fs.readFileSync(log, 'utf8'));
fs.rmSync(out, { recursive: true, force: true });
if (result.error) fail(result.error.message);
if (result.status !== 0) fail(`the suite failed under Wine (status ${result.status})`);
process.stdout.write(`scripts/test-win32.js: passed in ${Math.round((Date.now() - started) / 1000)} s\n`);
