'use strict';
// The command beside cat: 512 MiB of prose and code on tmpfs (/dev/shm where
// there is one), copied by cat, compressed file to file (-o) and to standard
// output redirected to a file, in interleaved rounds; medians of the
// per-round ratios. Every file is made in a temporary directory that is
// removed afterwards.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const MiB = 1 << 20;
const BIN = path.join(__dirname, '..', '..', 'lib', 'entry', 'glyph-codec.js');
const ROUNDS = 5;

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (x) => x.toFixed(2);

function seconds(line, env) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync('sh', ['-c', line], { env: { ...process.env, ...env }, encoding: 'utf8' });
  const s = Number(process.hrtime.bigint() - t0) / 1e9;
  if (r.status !== 0) throw new Error(`${line}: ${r.stderr}`);
  return s;
}

function commandVsCat(corpora, goal, extra) {
  if (spawnSync('sh', ['-c', 'command -v cat']).status !== 0) {
    extra.push('command beside cat: skipped, no sh or cat');
    return;
  }
  const base = fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir();
  const dir = fs.mkdtempSync(path.join(base, 'glyph-codec-bench-'));
  try {
    const input = path.join(dir, 'in.txt');
    const unit = Buffer.from(`${corpora.prose}\n${corpora.code}\n`);
    const block = Buffer.alloc(16 * MiB);
    for (let at = 0; at < block.length; at += unit.length) unit.copy(block, at);
    const whole = block.subarray(0, block.lastIndexOf(0x0a) + 1);
    const fd = fs.openSync(input, 'w');
    for (let size = 0; size < 512 * MiB; size += whole.length) fs.writeSync(fd, whole);
    fs.closeSync(fd);
    const size = fs.statSync(input).size;
    const env = { IN: input, OUT: path.join(dir, 'out.txt'), NODE: process.execPath, BIN };
    const lines = {
      cat: 'cat "$IN" > "$OUT"',
      file: '"$NODE" "$BIN" compress "$IN" -q -o "$OUT"',
      stdout: '"$NODE" "$BIN" compress "$IN" -q > "$OUT"',
    };
    // The machine is shared: its load, before and after, goes with the figures.
    const load = () => os.loadavg()[0].toFixed(1);
    const loadBefore = load();
    const ratios = { file: [], stdout: [], stdoutVsFile: [] };
    const times = { cat: [], file: [], stdout: [] };
    for (let round = 0; round < ROUNDS; ++round) {
      const t = {};
      for (const [name, line] of Object.entries(lines)) t[name] = seconds(line, env);
      for (const name of Object.keys(lines)) times[name].push(t[name]);
      ratios.file.push(t.file / t.cat);
      ratios.stdout.push(t.stdout / t.cat);
      ratios.stdoutVsFile.push(t.stdout / t.file);
    }
    const where = base === '/dev/shm' ? 'tmpfs' : base;
    extra.push(`command beside cat, ${fmt(size / MiB / 1024)} GiB on ${where}, median of ${ROUNDS} rounds: ` +
      `cat ${fmt(median(times.cat))} s, -o ${fmt(median(times.file))} s (${fmt(median(ratios.file))}x cat), ` +
      `to standard output ${fmt(median(times.stdout))} s (${fmt(median(ratios.stdoutVsFile))}x -o); ` +
      `${os.availableParallelism()} cores, load ${loadBefore} before, ${load()} after`);
    goal('command -o, 512 MiB on tmpfs <= 1.5x cat', median(ratios.file) <= 1.5, `${fmt(median(ratios.file))}x`);
    goal('command to standard output <= 1.1x -o', median(ratios.stdoutVsFile) <= 1.1,
      `${fmt(median(ratios.stdoutVsFile))}x`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

module.exports = { commandVsCat };
