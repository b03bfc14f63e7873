#!/usr/bin/env node
'use strict';
// The packed package on every runtime of scripts/runtimes.json (Node.js 20,
// 22, 24 and 26 at the oldest release that the package admits where there is
// one, Bun and Deno): the tarball of this platform's binaries and the
// WebAssembly module, installed with scripts off into a fresh project, then
// every entry loaded by require and by import, each giving the same results
// (the WHATWG streams and the WebAssembly byte functions among them).
// Deno runs with every grant (the native add-ons), with read access alone
// (WebAssembly, no environment read), with read and environment access but
// no --allow-ffi (WebAssembly) and with no grant at all (the one failure,
// naming the module's place in the package). Each runtime comes
// from scripts/tools.sh, pinned by its integrity hash.
//
//   node scripts/test-runtimes.js [RUNTIME...]   all of scripts/runtimes.json by default

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.join(__dirname, '..');
const RUNTIMES = require('./runtimes.json');

// What every entry must give: [name, how it is used].
const ENTRIES = {
  'glyph-codec': "[m.compressText('x the y'), m.decompressText('\\u0192(x)'), m.estimateTokens('abcde'), " +
    'm.getCompressionInfo().backend]',
  'glyph-codec/bytes': "[m.compressBytes(Buffer.from('x the y')).toString(), await m.compressAsync('x the y'), " +
    "Buffer.from(await m.decompressAsync(Buffer.from('\\u27f2'))).toString()]",
  'glyph-codec/stream': "await new Promise((done, fail) => { const s = m.createCompressStream(); const out = []; " +
    "s.on('data', (c) => out.push(c)); s.on('end', () => done([Buffer.concat(out).toString()])); " +
    "s.on('error', fail); s.end('x the y'); }).then(async (out) => [...out, " +
    "await new Response(new Blob(['x the y']).stream().pipeThrough(new m.GlyphCompressionStream())).text()])",
  'glyph-codec/stats': "[m.compressionStats('x the y').bytesAfter, m.TOKENIZERS[0]]",
  'glyph-codec/wasm': "(await m.default(), [m.compressText('x the y'), m.getCompressionInfo().backend, " +
    "new TextDecoder().decode(m.compressBytes(new TextEncoder().encode('x the y'))), " +
    "await new Response(new Blob(['x the y']).stream().pipeThrough(new m.GlyphCompressionStream())).text()])",
};

const EXPECTED = {
  'glyph-codec': ['x \u27f2 y', 'function(x)', 2, 'cpp-addon'],
  'glyph-codec/bytes': ['x \u27f2 y', 'x \u27f2 y', 'the'],
  'glyph-codec/stream': ['x \u27f2 y', 'x \u27f2 y'],
  'glyph-codec/stats': [7, 'estimate'],
  'glyph-codec/wasm': ['x \u27f2 y', 'wasm-core', 'x \u27f2 y', 'x \u27f2 y'],
};

// A probe of every entry, as CommonJS (require) or an ES module (import),
// printing one JSON line: { entry: results | { error } }.
function probeSource(kind) {
  const load = kind === 'require' ? (entry) => `require(${JSON.stringify(entry)})`
    : (entry) => `await import(${JSON.stringify(entry)})`;
  const body = Object.entries(ENTRIES).map(([entry, use]) => `
    try { const m = ${load(entry)}; out[${JSON.stringify(entry)}] = ${use}; }
    catch (error) { out[${JSON.stringify(entry)}] = { error: String(error && error.message).split('\\n')[0] }; }`)
    .join('');
  const run = `const out = {};${body}\n  console.log(JSON.stringify(out));`;
  return kind === 'require' ? `(async () => {${run}\n})();\n` : `${run}\n`;
}

function fail(line) {
  process.stderr.write(`test-runtimes: ${line}\n`);
  process.exit(1);
}

function runtime(name) {
  const result = spawnSync('bash', [path.join(__dirname, 'tools.sh'), 'runtime', name],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  if (result.status !== 0) return null;
  return result.stdout.trim().split('\n').pop();
}

// Packs this platform's binaries and the WebAssembly module, and installs
// the tarball into a fresh project under `dir`, with scripts off.
function install(dir) {
  const env = { ...process.env, GLYPH_CODEC_PREBUILDS: 'host' };
  const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
  const packed = spawnSync(npm, ['pack', '--pack-destination', dir], { cwd: ROOT, env, encoding: 'utf8' });
  if (packed.status !== 0) fail(`npm pack failed:\n${packed.stdout}${packed.stderr}`);
  const tarball = fs.readdirSync(dir).find((name) => name.endsWith('.tgz'));
  const home = path.join(dir, 'project');
  fs.mkdirSync(home);
  fs.writeFileSync(path.join(home, 'package.json'),
    JSON.stringify({ name: 'consumer', version: '1.0.0', private: true }));
  const installed = spawnSync(npm, ['install', '--ignore-scripts', '--prefer-offline', '--no-audit', '--no-fund',
    path.join(dir, tarball)], { cwd: home, encoding: 'utf8' });
  if (installed.status !== 0) fail(`npm install failed:\n${installed.stdout}${installed.stderr}`);
  fs.writeFileSync(path.join(home, 'probe.cjs'), probeSource('require'));
  fs.writeFileSync(path.join(home, 'probe.mjs'), probeSource('import'));
  return home;
}

// The runs of one runtime: [label, command, args, what the entries must give].
function runs(name, exe) {
  const all = (expected) => ['probe.cjs', 'probe.mjs'].map((file) => [file, expected]);
  const wasmOnly = { ...EXPECTED, 'glyph-codec': [...EXPECTED['glyph-codec'].slice(0, 3), 'wasm-core'] };
  if (name !== 'deno') return all(EXPECTED).map(([file, expected]) => [file, exe, [file], expected]);
  const none = Object.fromEntries(Object.keys(EXPECTED).map((entry) => [entry, 'fails']));
  return [
    ...all(EXPECTED).map(([file, expected]) => [`${file}, -A`, exe, ['run', '-A', file], expected]),
    ...all(wasmOnly).map(([file, expected]) => [`${file}, --allow-read`, exe, ['run', '--allow-read', file],
      expected]),
    ['probe.cjs, --allow-read --allow-env', exe, ['run', '--allow-read', '--allow-env', 'probe.cjs'], wasmOnly],
    ['probe.mjs, no grant', exe, ['run', 'probe.mjs'], none],
  ];
}

// null when a run gave what it must, else why not.
function check(home, [label, command, args, expected]) {
  const env = { ...process.env, DENO_NO_UPDATE_CHECK: '1', DENO_DIR: path.join(home, '.deno'),
    NO_COLOR: '1' };
  delete env.NODE_OPTIONS;
  const result = spawnSync(command, args, { cwd: home, env, encoding: 'utf8', timeout: 120_000 });
  const said = `${label}: ${(result.stdout || '').trim()} ${(result.stderr || '').trim()}`.trim();
  process.stdout.write(`  ${said.split('\n')[0]}\n`);
  if (result.error) return `${label}: ${result.error.message}`;
  if (result.status !== 0) return `${label}: status ${result.status}: ${result.stderr.trim().split('\n')[0]}`;
  let got;
  try {
    got = JSON.parse(result.stdout.trim().split('\n').pop());
  } catch {
    return `${label}: no report (${result.stdout.trim()})`;
  }
  for (const [entry, want] of Object.entries(expected)) {
    const value = got[entry];
    if (want === 'fails') {
      // Deno without read access: the error names the file it needed,
      // which is the package's own.
      const message = value && value.error;
      if (!message) return `${label}: ${entry} loaded with no grant`;
      if (/build-wasm|build\/Release/.test(message)) return `${label}: ${entry} looked in a build folder: ${message}`;
      if (entry === 'glyph-codec/wasm' && !message.includes('prebuilds/wasm32/glyph_codec.wasm')) {
        return `${label}: ${entry} failed without naming the module's place in the package: ${message}`;
      }
      continue;
    }
    if (JSON.stringify(value) !== JSON.stringify(want)) {
      return `${label}: ${entry} gave ${JSON.stringify(value)}, not ${JSON.stringify(want)}`;
    }
  }
  return null;
}

const chosen = process.argv.slice(2);
const unknown = chosen.filter((name) => !RUNTIMES[name]);
if (unknown.length) fail(`no runtime ${unknown.join(', ')} (known: ${Object.keys(RUNTIMES).join(', ')})`);
const names = chosen.length ? chosen : Object.keys(RUNTIMES);

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-runtimes-'));
const outcomes = [];
try {
  const home = install(dir);
  for (const name of names) {
    const { version } = RUNTIMES[name];
    process.stdout.write(`test-runtimes: ${name} ${version}\n`);
    const exe = runtime(name);
    const why = exe === null ? `scripts/tools.sh runtime ${name} failed`
      : runs(name, exe).map((run) => check(home, run)).find((problem) => problem !== null) ?? null;
    outcomes.push([name, version, why]);
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
for (const [name, version, why] of outcomes) {
  process.stdout.write(`test-runtimes: ${name} ${version}: ${why === null ? 'passed' : `FAILED: ${why}`}\n`);
}
if (outcomes.some(([, , why]) => why !== null)) process.exitCode = 1;
