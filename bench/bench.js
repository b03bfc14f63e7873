'use strict';
// npm run bench: compressText and decompressText against the cost of merely
// passing a string through native code (the floor), the literal multi-pass
// algorithm and the replaceAll chain a JavaScript user would write. The
// machine is shared and noisy, so rounds are interleaved and the table shows
// medians of per-round ratios, not absolute times.
const path = require('node:path');
const os = require('node:os');
const { execFileSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');

const codec = require('..');
const native = require('./native-addon');
const js = require('../test/js/fixtures/replace-all');
const { corpus, sized } = require('./inputs');
const { benchBytes } = require('./bytes');

const QUICK = process.argv.includes('--quick');
const SIZES = [
  ['64 B', 64],
  ['4 KB', 4096],
  ['1 MB', 1 << 20],
  ...(QUICK ? [] : [['64 MB', 64 << 20]]),
];
const TARGET = {
  compress: { 64: 2.0, 4096: 3.0, [1 << 20]: 2.5, [64 << 20]: 2.5 },
  decompress: { 64: 1.5, 4096: 1.0, [1 << 20]: 1.0, [64 << 20]: 1.0 },
};

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function nsPerCall(fn, s, reps) {
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < reps; ++i) fn(s);
  return Number(process.hrtime.bigint() - t0) / reps;
}

function plan(size) {
  if (size <= 64) return { reps: 20000, slowReps: 500, rounds: 21, slowRounds: 21 };
  if (size <= 4096) return { reps: 1000, slowReps: 20, rounds: 15, slowRounds: 15 };
  if (size <= 1 << 20) return { reps: 5, slowReps: 1, rounds: 9, slowRounds: 5 };
  return { reps: 1, slowReps: 1, rounds: 3, slowRounds: 1 };
}

const FAST = {
  floor: native.floor,
  compress: codec.compressText,
  decompress: codec.decompressText,
};
const SLOW = {
  literalCompress: native.literalCompress,
  literalDecompress: native.literalDecompress,
  jsCompress: js.compress,
  jsDecompress: js.decompress,
};

function measure(s, size) {
  const p = plan(size);
  const ratios = {};
  const floors = [];
  const push = (k, v) => (ratios[k] ||= []).push(v);
  for (let round = 0; round < p.rounds; ++round) {
    const times = {};
    for (const [k, f] of Object.entries(FAST)) times[k] = nsPerCall(f, s, p.reps);
    floors.push(times.floor);
    push('compress', times.compress / times.floor);
    push('decompress', times.decompress / times.floor);
    if (round < p.slowRounds) {
      for (const [k, f] of Object.entries(SLOW)) times[k] = nsPerCall(f, s, p.slowReps);
      push('literalCompress', times.literalCompress / times.compress);
      push('jsCompress', times.jsCompress / times.compress);
      push('literalDecompress', times.literalDecompress / times.decompress);
      push('jsDecompress', times.jsDecompress / times.decompress);
    }
  }
  const out = { floorNs: median(floors) };
  for (const [k, v] of Object.entries(ratios)) out[k] = median(v);
  return out;
}

function checkAgreement(s, label) {
  const c = codec.compressText(s);
  if (c !== native.literalCompress(s) || c !== js.compress(s)) {
    throw new Error(`compressText disagrees with the literal algorithm on ${label}`);
  }
  if (codec.decompressText(s) !== js.decompress(s)) {
    throw new Error(`decompressText disagrees with the replaceAll chain on ${label}`);
  }
}

function rssOf(which, mb) {
  const out = execFileSync(process.execPath, ['--expose-gc', path.join(__dirname, 'rss.js'), which, String(mb)], {
    encoding: 'utf8',
    maxBuffer: 1 << 20,
  });
  return JSON.parse(out);
}

async function workers(count, size, reps, floor = false) {
  const shared = new Int32Array(new SharedArrayBuffer(4));
  const ws = [];
  for (let k = 0; k < count; ++k) {
    ws.push(new Worker(path.join(__dirname, 'worker.js'), { workerData: { size, reps, shared, floor } }));
  }
  await Promise.all(ws.map((w) => new Promise((r) => w.once('message', r))));  // all loaded
  const t0 = process.hrtime.bigint();
  Atomics.store(shared, 0, 1);
  Atomics.notify(shared, 0);
  await Promise.all(ws.map((w) => new Promise((r) => w.once('message', r))));
  const ns = Number(process.hrtime.bigint() - t0);
  await Promise.all(ws.map((w) => w.terminate()));
  return (count * reps * size) / ns;  // bytes per ns
}

const fmt = (x, d = 2) => (x >= 100 ? x.toFixed(0) : x.toFixed(d));

async function main() {
  const rows = [];
  const results = [];
  const goal = (name, ok, detail) => results.push({ name, ok, detail });
  const line = (...cols) => rows.push(cols);

  line('input', 'floor', 'compress/floor', 'decompress/floor', 'literal/compress', 'replaceAll/compress',
    'literal/decompress', 'replaceAll/decompress');
  const corpora = { prose: corpus('prose'), code: corpus('code') };
  for (const [label, size] of SIZES) {
    for (const [kind, base] of Object.entries(corpora)) {
      for (const glyphs of [false, true]) {
        const name = `${kind} ${label} ${glyphs ? 'glyphs' : 'ascii'}`;
        const s = sized(base, size, glyphs);
        if (size <= 1 << 20) checkAgreement(s, name);
        const m = measure(s, size);
        const ct = TARGET.compress[size];
        const dt = TARGET.decompress[size];
        line(name, `${fmt(m.floorNs / 1000, 1)} us`, `${fmt(m.compress)} (<= ${ct})`, `${fmt(m.decompress)} (<= ${dt})`,
          `${fmt(m.literalCompress, 1)}x`, `${fmt(m.jsCompress, 1)}x`, `${fmt(m.literalDecompress, 1)}x`,
          `${fmt(m.jsDecompress, 1)}x`);
        goal(`${name} compress <= ${ct}x floor`, m.compress <= ct, fmt(m.compress));
        goal(`${name} decompress <= ${dt}x floor`, m.decompress <= dt, fmt(m.decompress));
        if (size >= 4096) {
          goal(`${name} compress >= 20x literal`, m.literalCompress >= 20, fmt(m.literalCompress, 1));
          goal(`${name} compress >= 20x replaceAll`, m.jsCompress >= 20, fmt(m.jsCompress, 1));
        }
      }
    }
  }

  const core = [];
  for (const [kind, base] of Object.entries(corpora)) {
    const s = sized(base, 1 << 20, false);
    const c = native.coreCompress(s, 20);
    const d = native.coreDecompress(codec.compressText(s), 20);
    const lc = native.coreLiteralCompress(s, 1);
    const ld = native.coreLiteralDecompress(codec.compressText(s), 2);
    core.push(`${kind}: compress ${fmt(c)} B/ns (${fmt(1 / c)} ns/B, ${fmt(c / lc, 0)}x literal), ` +
      `decompress ${fmt(d)} B/ns (${fmt(1 / d)} ns/B, ${fmt(d / ld, 0)}x literal)`);
  }

  const small = sized(corpora.prose, 64, false);
  const perCall = [];
  for (let r = 0; r < 21; ++r) {
    const noop = nsPerCall(native.noop, small, 20000);
    perCall.push(nsPerCall(codec.compressText, small, 20000) / noop);
  }
  const extra = [];
  extra.push(`core alone, 1 MB: ${core.join('; ')}`);
  extra.push(`per call, 64 B: compressText ${fmt(median(perCall))}x a native function that does nothing`);

  if (!QUICK) {
    const mb = 256;
    const floor = rssOf('floor', mb);
    for (const which of ['compress', 'decompress']) {
      const r = rssOf(which, mb);
      const ratio = r.peak / floor.peak;
      extra.push(`peak RSS, ${mb} MB ascii ${which}Text: ${fmt(r.peak / 2 ** 20, 0)} MB, floor ${fmt(floor.peak / 2 ** 20, 0)} MB: ${fmt(ratio)}x (<= 1.5)`);
      goal(`peak RSS ${which} <= 1.5x floor`, ratio <= 1.5, fmt(ratio));
    }
  }

  const size = 1 << 20;
  const reps = QUICK ? 20 : 60;
  const one = await workers(1, size, reps);
  const scaling = [];
  for (const n of [2, 4]) scaling.push([n, (await workers(n, size, reps)) / one]);
  // The floor's own scaling shows what the boundary (allocation, page faults
  // and the engine's heaps) leaves to any add-on.
  const floorOne = await workers(1, size, reps, true);
  const floorFour = (await workers(4, size, reps, true)) / floorOne;
  extra.push(`workers, 1 MB compressText: 1 at ${fmt(one)} B/ns; ` +
    scaling.map(([n, s]) => `${n} at ${fmt(s)}x one`).join(', ') +
    `; the floor: 4 at ${fmt(floorFour)}x one (${os.availableParallelism()} cores)`);
  if (os.availableParallelism() >= 4) {
    const s4 = scaling.find(([n]) => n === 4)[1];
    goal('4 workers >= 3x one', s4 >= 3, fmt(s4));
  }

  await benchBytes({ quick: QUICK, goal, extra });

  const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => String(r[c]).length)));
  for (const r of rows) console.log(r.map((v, c) => String(v).padEnd(widths[c])).join('  ').trimEnd());
  for (const e of extra) console.log(e);
  const missed = results.filter((r) => !r.ok);
  for (const m of missed) console.log(`missed: ${m.name} (${m.detail})`);
  console.log(`summary: ${results.length - missed.length} of ${results.length} targets met` +
    (missed.length ? `; missed: ${missed.map((m) => m.name).join(', ')}` : ''));
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
