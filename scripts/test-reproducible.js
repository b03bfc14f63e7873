#!/usr/bin/env node
'use strict';
// Every shipped binary is the same bytes whoever builds it and wherever: two
// copies of these sources, in folders of different names and depths, each
// with its own node_modules, each make every prebuilt binary and the
// WebAssembly module (`node scripts/build.js prebuilds`, what packing
// runs), and every file of the two prebuilds/ folders must match byte for
// byte; no file may hold the path of the folder it was built in. Part of
// npm run test:platforms, since it needs the cross compilers.
//
//   node scripts/test-reproducible.js                two copies, two builds
//   node scripts/test-reproducible.js --against DIR  DIR/prebuilds, just made
//                                                    there, and one copy

const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { ROOT } = require('../lib/binaries');

function fail(why) {
  process.stderr.write(`test-reproducible: ${why}\n`);
  process.exit(1);
}

// The files of the checkout that a clean clone has: those git tracks, and new
// ones it does not ignore; without git, the package's own files.
function sourceFiles() {
  const listed = spawnSync('git', ['ls-files', '-z', '--cached', '--others', '--exclude-standard'],
    { cwd: ROOT, encoding: 'utf8', maxBuffer: 64 << 20 });
  if (listed.status === 0) {
    return listed.stdout.split('\0').filter((file) => file && fs.existsSync(path.join(ROOT, file)));
  }
  const manifest = JSON.parse(fs.readFileSync(path.join(ROOT, 'package.json'), 'utf8'));
  return ['package.json', 'package-lock.json', ...manifest.files.filter((f) => !f.startsWith('prebuilds'))]
    .filter((file) => fs.existsSync(path.join(ROOT, file)));
}

function copyTree(to) {
  fs.mkdirSync(to, { recursive: true });
  for (const file of sourceFiles()) {
    fs.cpSync(path.join(ROOT, file), path.join(to, file), { recursive: true });
  }
  // A node_modules of its own, so that no path of it is shared either.
  const copied = spawnSync('cp', ['-a', path.join(ROOT, 'node_modules'), to]);
  if (copied.status !== 0) fail(`cannot copy node_modules: ${String(copied.stderr).trim()}`);
}

function makePrebuilds(dir, log) {
  const env = { ...process.env };
  delete env.GLYPH_CODEC_PREBUILDS;
  return new Promise((resolve) => {
    const out = fs.openSync(log, 'w');
    const child = spawn(process.execPath, ['scripts/build.js', 'prebuilds'],
      { cwd: dir, env, stdio: ['ignore', out, out] });
    child.on('close', (status) => {
      fs.closeSync(out);
      resolve(status);
    });
  });
}

// path under prebuilds/ -> sha256; `paths` gets each file that holds the
// folder it was built in, as written or as a tool makes a symbol name of it.
function digests(dir, paths) {
  const base = path.join(dir, 'prebuilds');
  const forms = [dir, dir.replace(/[^A-Za-z0-9]/g, '_')].map((form) => Buffer.from(form));
  const found = {};
  for (const entry of fs.readdirSync(base, { recursive: true })) {
    const file = path.join(base, entry);
    if (!fs.statSync(file).isFile()) continue;
    const bytes = fs.readFileSync(file);
    const name = entry.split(path.sep).join('/');
    if (forms.some((form) => bytes.includes(form))) paths.push(name);
    found[name] = crypto.createHash('sha256').update(bytes).digest('hex');
  }
  return found;
}

async function main() {
  const started = Date.now();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-reproducible-'));
  try {
    const at = process.argv.indexOf('--against');
    const against = at === -1 ? null : path.resolve(process.argv[at + 1]);
    const copies = [...(against ? [] : [path.join(work, 'one', 'glyph-codec')]),
      path.join(work, 'second-copy', 'of', 'the', 'sources')];
    for (const dir of copies) copyTree(dir);
    const logs = copies.map((_, i) => path.join(work, `build-${i + 1}.log`));
    const statuses = await Promise.all(copies.map((dir, i) => makePrebuilds(dir, logs[i])));
    statuses.forEach((status, i) => {
      if (status !== 0) {
        process.stderr.write(fs.readFileSync(logs[i], 'utf8'));
        fail(`the build in ${copies[i]} failed (status ${status}; its log is above)`);
      }
    });
    const paths = [];
    const [a, b] = [...(against ? [against] : []), ...copies].map((dir) => digests(dir, paths));
    if (paths.length) fail(`${[...new Set(paths)].join(', ')} hold the path of the folder they were built in`);
    const files = [...new Set([...Object.keys(a), ...Object.keys(b)])].sort();
    const differ = files.filter((file) => a[file] !== b[file]);
    for (const file of differ) {
      const shown = (d) => (d ? d.slice(0, 16) : 'missing');
      process.stderr.write(`test-reproducible: prebuilds/${file}: ${shown(a[file])} and ${shown(b[file])}\n`);
    }
    if (differ.length) fail(`${differ.length} of ${files.length} files differ between the two builds`);
    if (files.length === 0) fail('the builds made no files');
    process.stdout.write(`test-reproducible: ${files.length} files of prebuilds/ are byte-identical in both ` +
      `builds (${files.join(', ')}), in ${Math.round((Date.now() - started) / 1000)} s\n`);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main();
