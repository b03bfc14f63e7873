'use strict';
// npm run bench: compressText and decompressText against the cost of merely
// passing a string through native code: the UTF-8 identity floor (read the
// input as UTF-8, make it again) and the shape floor (read this input and
// make this output the cheapest way, Latin-1 or UTF-16: the least any add-on
// can pay for the pair); against the literal multi-pass algorithm, the
// replaceAll chain that reads the rules literally, and the one regular
// expression a JavaScript user would actually write; the WebAssembly backend
// against the native add-on and that regular expression. Decompression is measured on the compressed
// text. The machine is shared and noisy, so rounds are interleaved and the
// table shows medians of per-round ratios, not times. A run ends with one
// line per target the bench is held to, and a full run draws the chart of
// each call's time over its shape floor by input size.

// The async calls' thread pool, sized before anything starts it, so that the
// report can name it.
process.env.UV_THREADPOOL_SIZE ||= '4';

const path = require('node:path');
const os = require('node:os');
const { execFileSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');

const codec = require('../..');
const native = require('./native-addon');
const js = require('../reference/replace-all');
const oneRegex = require('./one-regex');
const { corpus, sized } = require('./inputs');
const { benchBytes } = require('./bytes');
const { benchMidStrings } = require('./mid-strings');
const { benchBurstRss } = require('./burst-rss');
const binaries = require('../../lib/binaries');
const figures = require('../../scripts/figures');
const {
  TARGET, CORE_TARGET, EMOJI_TARGET, REGEX_TARGET, WASM_TARGET, coreTarget, targetRows, targetTable, chartOf,
} = require('./targets');

// The WebAssembly backend, the fallback of require('glyph-codec'), built by
// `npm run bench` first and timed against the native add-on in the same rounds.
const wasm = require('../../lib/wasm-backend').fromBytes(
  require('node:fs').readFileSync(binaries.builtWasm()));

const QUICK = process.argv.includes('--quick');
const SIZES = [
  ['64 B', 64],
  ['4 KB', 4096],
  ['1 MB', 1 << 20],
  ...(QUICK ? [] : [['64 MB', 64 << 20]]),
];
const VS_SLOW_TARGET = 20;  // compressText against literal and replaceAll, 4 KB and up
const RSS_TARGET = 1.5;  // peak RSS against the identity floor's, 256 MB

// The CPU's model name, with its family and model numbers where Linux gives
// them (the name alone can be as short as "AMD EPYC").
function cpuName() {
  const cpus = os.cpus();
  const name = cpus.length ? cpus[0].model.trim() : 'unknown CPU';
  try {
    const info = require('node:fs').readFileSync('/proc/cpuinfo', 'utf8');
    const family = /^cpu family\s*:\s*(\d+)/m.exec(info);
    const model = /^model\s*:\s*(\d+)/m.exec(info);
    if (family && model) return `${name} (family ${family[1]}, model ${model[1]})`;
  } catch {
    // Not Linux: the name alone.
  }
  return name;
}

function largeStrings() {
  let file;
  try {
    file = require.resolve('./large-strings');
  } catch {
    return async () => {};
  }
  return require(file).benchLargeStrings;
}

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

function measure(s, size) {
  const p = plan(size);
  const c = codec.compressText(s);
  const compressShape = native.prepareShape(s, c);
  const decompressShape = native.prepareShape(c, codec.decompressText(c));
  const fast = {
    floor: () => nsPerCall(native.floor, s, p.reps),
    floorCompressed: () => nsPerCall(native.floor, c, p.reps),
    compressShape: () => nsPerCall((x) => native.shape(x, compressShape), s, p.reps),
    decompressShape: () => nsPerCall((x) => native.shape(x, decompressShape), c, p.reps),
    compress: () => nsPerCall(codec.compressText, s, p.reps),
    decompress: () => nsPerCall(codec.decompressText, c, p.reps),
    wasmCompress: () => nsPerCall(wasm.compressText, s, p.reps),
    wasmDecompress: () => nsPerCall(wasm.decompressText, c, p.reps),
    regexCompress: () => nsPerCall(oneRegex.compress, s, p.reps),
    regexDecompress: () => nsPerCall(oneRegex.decompress, c, p.reps),
  };
  const slow = {
    literalCompress: () => nsPerCall(native.literalCompress, s, p.slowReps),
    jsCompress: () => nsPerCall(js.compress, s, p.slowReps),
    literalDecompress: () => nsPerCall(native.literalDecompress, c, p.slowReps),
    jsDecompress: () => nsPerCall(js.decompress, c, p.slowReps),
  };
  const ratios = {};
  const floors = [];
  const push = (k, v) => (ratios[k] ||= []).push(v);
  for (let round = 0; round < p.rounds; ++round) {
    const t = {};
    for (const [k, f] of Object.entries(fast)) t[k] = f();
    floors.push(t.floor);
    push('compress', t.compress / t.floor);
    push('decompress', t.decompress / t.floorCompressed);
    push('compressShape', t.compress / t.compressShape);
    push('decompressShape', t.decompress / t.decompressShape);
    push('wasmCompress', t.wasmCompress / t.compress);
    push('wasmDecompress', t.wasmDecompress / t.decompress);
    push('regexCompress', t.regexCompress / t.compress);
    push('regexDecompress', t.regexDecompress / t.decompress);
    push('wasmVsRegexCompress', t.wasmCompress / t.regexCompress);
    push('wasmVsRegexDecompress', t.wasmDecompress / t.regexDecompress);
    // For the chart, over the same shape floors as the native calls.
    push('regexCompressShape', t.regexCompress / t.compressShape);
    push('regexDecompressShape', t.regexDecompress / t.decompressShape);
    push('wasmCompressShape', t.wasmCompress / t.compressShape);
    push('wasmDecompressShape', t.wasmDecompress / t.decompressShape);
    if (round < p.slowRounds) {
      for (const [k, f] of Object.entries(slow)) t[k] = f();
      push('literalCompress', t.literalCompress / t.compress);
      push('jsCompress', t.jsCompress / t.compress);
      push('literalDecompress', t.literalDecompress / t.decompress);
      push('jsDecompress', t.jsDecompress / t.decompress);
    }
  }
  const out = { floorNs: median(floors) };
  for (const [k, v] of Object.entries(ratios)) out[k] = median(v);
  return out;
}

// One emoji in 1 MiB of prose against the same text with two other UTF-16
// units in its place ("\u2022\u2022"), so that both take the UTF-16 road and
// differ only by the surrogate pair: medians of per-round ratios, each call
// and its compressed text, the two texts taking turns to go first. Cheap
// enough for as many rounds in a quick run.
function emojiCost(base) {
  const plain = sized(base, 1 << 20, false);
  const at = plain.length >> 1;
  const withEmoji = `${plain.slice(0, at)}\u{1F4E6}${plain.slice(at + 2)}`;
  const without = `${plain.slice(0, at)}\u2022\u2022${plain.slice(at + 2)}`;
  const compressed = [codec.compressText(withEmoji), codec.compressText(without)];
  const ratios = { compressText: [], decompressText: [] };
  const ratio = (fn, a, b, first) => {
    if (first) {
      const t = nsPerCall(fn, a, 5);
      return t / nsPerCall(fn, b, 5);
    }
    const t = nsPerCall(fn, b, 5);
    return nsPerCall(fn, a, 5) / t;
  };
  for (let round = 0; round < 21; ++round) {
    ratios.compressText.push(ratio(codec.compressText, withEmoji, without, round % 2 === 0));
    ratios.decompressText.push(ratio(codec.decompressText, compressed[0], compressed[1], round % 2 === 0));
  }
  return { compressText: median(ratios.compressText), decompressText: median(ratios.decompressText) };
}

function checkAgreement(s, label) {
  const c = codec.compressText(s);
  if (c !== native.literalCompress(s) || c !== js.compress(s)) {
    throw new Error(`compressText disagrees with the literal algorithm on ${label}`);
  }
  if (codec.decompressText(c) !== js.decompress(c) || codec.decompressText(s) !== js.decompress(s)) {
    throw new Error(`decompressText disagrees with the replaceAll chain on ${label}`);
  }
  if (wasm.compressText(s) !== c || wasm.decompressText(c) !== codec.decompressText(c)
      || wasm.decompressText(s) !== codec.decompressText(s)) {
    throw new Error(`the WebAssembly backend disagrees with the native add-on on ${label}`);
  }
}

function rssOf(which, mb, form = 'plain') {
  const out = execFileSync(process.execPath, ['--expose-gc', path.join(__dirname, 'rss.js'), which, String(mb), form], {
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

// When and where a run was made, for the figures it writes into docs/.
function when() {
  const d = new Date();
  const day = d.toLocaleDateString('en-GB', { day: 'numeric', month: 'long', year: 'numeric', timeZone: 'UTC' });
  return `${day}, ${d.toISOString().slice(11, 16)} UTC`;
}

async function main() {
  const startedAt = when();
  const loadAtStart = os.loadavg()[0];
  const rows = [];
  const results = [];
  const goal = (name, ok, detail, row) => results.push({ name, ok, detail, row });
  // A figure that is held to no target: shown in its row of the closing table.
  const figure = (name, detail, row) => results.push({ name, ok: true, detail, row, figure: true });
  const points = [];
  const point = (road, size, ratio, text) => {
    points.push([road, size, Number(ratio.toFixed(3)), ...(text === undefined ? [] : [text])]);
  };
  const line = (...cols) => rows.push(cols);

  // Peak memory first: a child's peak RSS starts from its parent's at the
  // fork, and the parent holds much more once it has run the 64 MB cases.
  const rss = [];
  if (!QUICK) {
    const mb = 256;
    for (const which of ['compress', 'decompress']) {
      // Decompression of the compressed text, against the floor on that text.
      const form = which === 'compress' ? 'plain' : 'compressed';
      const floor = rssOf('floor', mb, form);
      const r = rssOf(which, mb, form);
      const ratio = r.peak / floor.peak;
      rss.push(`peak RSS, ${mb} MB ascii ${form === 'plain' ? '' : 'compressed, '}${which}Text: ` +
        `${fmt(r.peak / 2 ** 20, 0)} MB, floor ${fmt(floor.peak / 2 ** 20, 0)} MB: ${fmt(ratio)}x (<= ${RSS_TARGET})`);
      goal(`peak RSS ${which} <= ${RSS_TARGET}x floor`, ratio <= RSS_TARGET, fmt(ratio));
    }
  }

  line('input', 'floor', 'compress/floor', 'decompress/floor', 'compress/shape', 'decompress/shape',
    'literal/compress', 'replaceAll/compress', 'literal/decompress', 'replaceAll/decompress',
    'one-regex/compress', 'one-regex/decompress', 'wasm/native compress', 'wasm/native decompress');
  const corpora = { prose: corpus('prose'), code: corpus('code') };
  for (const [label, size] of SIZES) {
    for (const [kind, base] of Object.entries(corpora)) {
      for (const glyphs of [false, true]) {
        const name = `${kind} ${label} ${glyphs ? 'glyphs' : 'ascii'}`;
        const s = sized(base, size, glyphs);
        if (size <= 1 << 20) checkAgreement(s, name);
        const m = measure(s, size);
        const ct = TARGET.compressText[size];
        const dt = TARGET.decompressText[size];
        line(name, `${fmt(m.floorNs / 1000, 1)} us`, fmt(m.compress), fmt(m.decompress),
          `${fmt(m.compressShape)} (<= ${ct})`, `${fmt(m.decompressShape)} (<= ${dt})`,
          `${fmt(m.literalCompress, 1)}x`, `${fmt(m.jsCompress, 1)}x`, `${fmt(m.literalDecompress, 1)}x`,
          `${fmt(m.jsDecompress, 1)}x`, `${fmt(m.regexCompress)}x`, `${fmt(m.regexDecompress)}x`,
          `${fmt(m.wasmCompress)}x`, `${fmt(m.wasmDecompress)}x`);
        const held = size === 4096 || size === 1 << 20;
        goal(`${name} compress <= ${ct}x shape`, m.compressShape <= ct, fmt(m.compressShape),
          held ? `compressText ${label}` : undefined);
        goal(`${name} decompress <= ${dt}x shape`, m.decompressShape <= dt, fmt(m.decompressShape),
          held ? { key: 'decompressText', part: label } : undefined);
        point('compressText', size, m.compressShape, `${kind} ${glyphs ? 'glyphs' : 'ascii'}`);
        point('decompressText', size, m.decompressShape, `${kind} ${glyphs ? 'glyphs' : 'ascii'}`);
        const regexTarget = REGEX_TARGET(size);
        for (const [road, ratio] of [['compress', m.regexCompress], ['decompress', m.regexDecompress]]) {
          goal(`${name} one-regex JavaScript ${road} >= ${regexTarget}x native`, ratio >= regexTarget, fmt(ratio),
            { key: 'one-regex', part: size >= 1 << 20 ? '1 MB and up' : label });
        }
        const text = `${kind} ${glyphs ? 'glyphs' : 'ascii'}`;
        point('WebAssembly compressText', size, m.wasmCompressShape, text);
        point('WebAssembly decompressText', size, m.wasmDecompressShape, text);
        point('one-regex JavaScript compress', size, m.regexCompressShape, text);
        point('one-regex JavaScript decompress', size, m.regexDecompressShape, text);
        if (size >= 4096 && size <= 16 << 20) {
          for (const [road, ratio, vsRegex] of [['compress', m.wasmCompress, m.wasmVsRegexCompress],
            ['decompress', m.wasmDecompress, m.wasmVsRegexDecompress]]) {
            goal(`${name} WebAssembly ${road} <= ${WASM_TARGET}x native`, ratio <= WASM_TARGET, fmt(ratio),
              { key: 'wasm', part: road });
            goal(`${name} WebAssembly ${road} faster than one-regex JavaScript`, vsRegex < 1, fmt(vsRegex),
              { key: 'wasm vs regex', part: road });
          }
        }
        if (size >= 4096) {
          goal(`${name} compress >= ${VS_SLOW_TARGET}x literal`, m.literalCompress >= VS_SLOW_TARGET,
            fmt(m.literalCompress, 1));
          goal(`${name} compress >= ${VS_SLOW_TARGET}x replaceAll`, m.jsCompress >= VS_SLOW_TARGET,
            fmt(m.jsCompress, 1));
        }
      }
    }
  }

  // The core on each kernel path this CPU can run, the one it takes first
  // (the only one held to the targets).
  const core = [];
  const paths = native.kernelPaths();
  for (const path of paths) {
    native.forceKernelPath(path);
    for (const [kind, base] of Object.entries(corpora)) {
      const s = sized(base, 1 << 20, false);
      const c = native.coreCompress(s, 20);
      const d = native.coreDecompress(codec.compressText(s), 50);
      const lc = native.coreLiteralCompress(s, 1);
      const ld = native.coreLiteralDecompress(codec.compressText(s), 2);
      core.push(`${path} ${kind}: compress ${fmt(c)} B/ns (${fmt(1 / c)} ns/B, ${fmt(c / lc, 0)}x literal), ` +
        `decompress ${fmt(d)} B/ns (${fmt(1 / d)} ns/B, ${fmt(d / ld, 0)}x literal)`);
      if (path !== paths[0]) continue;
      const target = coreTarget();
      goal(`core ${kind} compress >= ${target.compress} B/ns`, c >= target.compress, fmt(c),
        { key: 'core', part: 'compress' });
      goal(`core ${kind} decompress >= ${target.decompress} B/ns`, d >= target.decompress, fmt(d),
        { key: 'core', part: 'decompress' });
    }
  }
  native.forceKernelPath(paths[0]);

  const emoji = [];
  for (const [kind, base] of Object.entries(corpora)) {
    const e = emojiCost(base);
    emoji.push(`${kind}: compressText ${fmt(e.compressText)}x, decompressText ${fmt(e.decompressText)}x`);
    for (const road of ['compressText', 'decompressText']) {
      goal(`${kind} 1 MiB ${road} with one emoji <= ${EMOJI_TARGET}x without`, e[road] <= EMOJI_TARGET,
        fmt(e[road]), { key: 'emoji', part: road });
    }
  }

  const small = sized(corpora.prose, 64, false);
  const perCall = [];
  for (let r = 0; r < 21; ++r) {
    const noop = nsPerCall(native.noop, small, 20000);
    perCall.push(nsPerCall(codec.compressText, small, 20000) / noop);
  }
  const extra = [];
  extra.push(`core alone, 1 MiB: ${core.join('; ')}`);
  extra.push(`one emoji in 1 MiB, time over the same text with two other UTF-16 units: ${emoji.join('; ')}`);
  extra.push(`per call, 64 B: compressText ${fmt(median(perCall))}x a native function that does nothing`);
  extra.push(...rss);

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

  await benchMidStrings({ quick: QUICK, goal, extra, point });
  await benchBytes({ quick: QUICK, goal, figure, extra, point });
  if (!QUICK) await benchBurstRss({ goal, extra });
  await largeStrings()({ quick: QUICK, goal, extra, point });

  // The speed depends on the CPU: every report names it.
  const cpus = os.cpus();
  const cpu = cpuName();
  const pool = Number(process.env.UV_THREADPOOL_SIZE);
  console.log(`cpu: ${cpu}, ${cpus.length} logical CPUs; kernel paths ${paths.join(', ')} (the first is the one taken); ` +
    `libuv pool ${pool} threads`);
  const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => String(r[c]).length)));
  for (const r of rows) console.log(r.map((v, c) => String(v).padEnd(widths[c])).join('  ').trimEnd());
  for (const e of extra) console.log(e);
  const held = results.filter((r) => !r.figure);
  const missed = held.filter((r) => !r.ok);
  for (const m of missed) console.log(`missed: ${m.name} (${m.detail})`);
  const targets = targetRows(results, QUICK);
  for (const l of targetTable(targets)) console.log(l);
  const summary = `summary: ${held.length - missed.length} of ${held.length} targets met` +
    (missed.length ? `; missed: ${missed.map((m) => `${m.name} (${m.detail})`).join(', ')}` : '');
  console.log(summary);
  // A full run's figures go into docs/performance.md; a quick one is a check.
  if (!QUICK) {
    figures.record('bench', {
      date: startedAt, node: process.versions.node, arch: process.arch, cpu: `${cpu}, kernel path ${paths[0]}`,
      cores: os.availableParallelism(), pool,
      load: [loadAtStart, os.loadavg()[0]].map((l) => l.toFixed(1)),
      table: rows.map((r) => r.map(String)), notes: extra, summary, targets, chart: chartOf(points),
    });
    console.log('figures written to docs/performance.md and docs/figures/shape-floor.svg');
    // The HTTP servers under load: a program of its own (npm run bench:load),
    // which writes its own figures.
    execFileSync(process.execPath, [path.join(__dirname, 'load.js')], { stdio: 'inherit' });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
