'use strict';
// Sharding with GNU parallel on one machine, beside the command alone:
// 512 MiB of prose and code on tmpfs (/dev/shm where there is one),
// compressed by `glyph-codec compress FILE > OUT` and by the sharding recipe
// of docs/command.md (--pipepart and --pipe, 32M blocks, its cut options) with
// 8 jobs and with 1, in interleaved rounds; medians of the times. Every file is
// made in a temporary directory that is removed afterwards.
//
//   node test/bench/shard.js [rounds]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { licenceProse, npmJavaScript } = require('../corpora.js');

const MiB = 1 << 20;
const BIN = path.join(__dirname, '..', '..', 'lib', 'entry', 'glyph-codec.js');
const ROUNDS = Number(process.argv[2]) || 3;
const CUT = "--regexp --recend '\\n' --recstart '[^\\n]'";

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function seconds(line, env) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync('bash', ['-c', line], { env, encoding: 'utf8' });
  const s = Number(process.hrtime.bigint() - t0) / 1e9;
  if (r.status !== 0) throw new Error(`${line}: ${r.stderr}`);
  return s;
}

if (spawnSync('parallel', ['--version']).status !== 0) {
  console.log('GNU parallel is not installed (Debian package "parallel")');
  process.exit(0);
}
const base = fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir();
const dir = fs.mkdtempSync(path.join(base, 'glyph-codec-shard-'));
try {
  const input = path.join(dir, 'corpus.txt');
  const unit = Buffer.from(`${licenceProse(4 * MiB)}\n${npmJavaScript(4 * MiB)}\n`);
  const fd = fs.openSync(input, 'w');
  for (let size = 0; size < 512 * MiB; size += unit.length) fs.writeSync(fd, unit);
  fs.closeSync(fd);
  // The command as `glyph-codec`, as a reader runs the recipe.
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'glyph-codec'), `#!/bin/sh\nexec '${process.execPath}' '${BIN}' "$@"\n`,
    { mode: 0o755 });
  const env = { ...process.env, PATH: `${bin}:${process.env.PATH}`, PARALLEL_HOME: path.join(dir, '.parallel') };
  const out = path.join(dir, 'corpus.gc');
  const lines = {
    'glyph-codec compress FILE > OUT': `glyph-codec compress -q corpus.txt > corpus.gc`,
    '--pipepart, 8 jobs': `parallel -j8 --pipepart -a corpus.txt -k --block 32M ${CUT} glyph-codec compress > corpus.gc`,
    '--pipepart, 1 job': `parallel -j1 --pipepart -a corpus.txt -k --block 32M ${CUT} glyph-codec compress > corpus.gc`,
    '--pipe, 8 jobs': `parallel -j8 --pipe -k --block 32M ${CUT} glyph-codec compress < corpus.txt > corpus.gc`,
    '--pipe, 1 job': `parallel -j1 --pipe -k --block 32M ${CUT} glyph-codec compress < corpus.txt > corpus.gc`,
  };
  const loadBefore = os.loadavg()[0].toFixed(1);
  const times = Object.fromEntries(Object.keys(lines).map((name) => [name, []]));
  let reference = null;
  for (let round = 0; round < ROUNDS; ++round) {
    for (const [name, line] of Object.entries(lines)) {
      times[name].push(seconds(`cd '${dir}' && ${line}`, env));
      // Every form gives the same bytes.
      const bytes = fs.readFileSync(out);
      if (reference === null) reference = bytes;
      else if (!bytes.equals(reference)) throw new Error(`${name}: not the output of the command alone`);
      fs.rmSync(out);
    }
  }
  const alone = median(times['glyph-codec compress FILE > OUT']);
  console.log(`${(fs.statSync(input).size / MiB).toFixed(0)} MiB on ${base}, ${os.availableParallelism()} cores, ` +
    `${ROUNDS} interleaved rounds, load average ${loadBefore} before, ${os.loadavg()[0].toFixed(1)} after:`);
  for (const [name, t] of Object.entries(times)) {
    const m = median(t);
    console.log(`  ${name}: ${m.toFixed(2)} s (${(m / alone).toFixed(2)}x the command alone)`);
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
