#!/usr/bin/env node
'use strict';
// The rest of the matrix, after `npm test` (npm run test:platforms): every
// shipped binary cross-built and packed (the sizes on docs/building.md checked
// against the packed files), built again in another folder to the same
// bytes, the emulated runs of each target in scripts/targets.json, the C++
// tests and fuzz replays built for WASI (SIMD128) under Node.js, the
// package on every runtime of scripts/runtimes.json (Node.js 20 to 26, Bun,
// Deno), the browser test and the sanitizer run. Each step
// installs its own tools through scripts/tools.sh. Every step runs even when
// an earlier one failed; the run ends with one line a step, and fails if any
// did.
//
//   node scripts/test-platforms.js [STEP...]   steps by name, all by default

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const binaries = require('../lib/binaries');
const { TARGETS } = require('./cross');

const ROOT = binaries.ROOT;
const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';

// The full package: every platform's binaries, each load-checked on its own
// platform's Node.js (under emulation), and the WebAssembly module.
function pack() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-pack-'));
  try {
    const env = { ...process.env };
    delete env.GLYPH_CODEC_PREBUILDS;
    // The page of binary sizes as committed, before this pack rewrites it.
    const page = fs.readFileSync(path.join(ROOT, 'docs', 'building.md'), 'utf8');
    const result = spawnSync(npm, ['pack', '--pack-destination', dir], { cwd: ROOT, env, stdio: 'inherit' });
    if (result.status !== 0) return `npm pack failed (status ${result.status})`;
    const tarball = fs.readdirSync(dir).find((name) => name.endsWith('.tgz'));
    const listing = spawnSync('tar', ['-tzf', path.join(dir, tarball)], { encoding: 'utf8' }).stdout;
    const wanted = [...binaries.PREBUILT_PLATFORMS.flatMap((platform) =>
      binaries.ADDONS.map((addon) => binaries.prebuiltBinary(addon.name, platform, 'package'))),
    binaries.prebuiltWasm('package')];
    const missing = wanted.filter((file) => !listing.split('\n').includes(file));
    if (missing.length) return `the package lacks ${missing.join(', ')}`;
    return require('./binary-sizes').disagreement(page, path.join(dir, tarball));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function command(cmd, args) {
  return () => {
    const result = spawnSync(cmd, args, { cwd: ROOT, stdio: 'inherit' });
    if (result.error) return result.error.message;
    return result.status === 0 ? null : `status ${result.status} (the reason is above)`;
  };
}

const STEPS = [
  ['pack', pack],
  // After a pack that passed in this run, its binaries are the first build.
  ['reproducible', () => command(process.execPath, [path.join(__dirname, 'test-reproducible.js'),
    ...(outcomes.some(({ name, why }) => name === 'pack' && why === null) ? ['--against', ROOT] : [])])()],
  ...Object.keys(TARGETS).map((target) =>
    [target, command(process.execPath, [path.join(__dirname, 'test-emulated.js'), target])]),
  // The C++ tests and the fuzz replays on the SIMD128 path, under Node.js's WASI.
  ['wasi', command(npm, ['run', '--silent', 'test:wasi'])],
  ['runtimes', command(process.execPath, [path.join(__dirname, 'test-runtimes.js')])],
  ['browser', command(npm, ['run', '--silent', 'test:browser'])],
  ['sanitizers', command(npm, ['run', '--silent', 'test:sanitize'])],
];

const chosen = process.argv.slice(2);
const unknown = chosen.filter((name) => !STEPS.some(([step]) => step === name));
if (unknown.length) {
  process.stderr.write(`test:platforms: no step ${unknown.join(', ')}; the steps: ` +
    `${STEPS.map(([step]) => step).join(', ')}\n`);
  process.exit(1);
}

const outcomes = [];
for (const [name, run] of STEPS) {
  if (chosen.length && !chosen.includes(name)) continue;
  process.stdout.write(`test:platforms: ${name}\n`);
  const started = Date.now();
  const why = run();
  outcomes.push({ name, why, seconds: Math.round((Date.now() - started) / 1000) });
}
for (const { name, why, seconds } of outcomes) {
  process.stdout.write(`test:platforms: ${name}: ${why === null ? 'passed' : `FAILED: ${why}`} (${seconds} s)\n`);
}
if (outcomes.some(({ why }) => why !== null)) process.exitCode = 1;
