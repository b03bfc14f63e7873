'use strict';
// The byte module's cases of `npm run bench`: compressBytes and
// decompressBytes of 1 to 16 MB against the same call's shape floor, and at
// 4 MiB against the codec core alone, the event loop while an async
// compression runs, async compressions side by side, and the command file to
// file on 1 GiB of real text (skipped with --quick).
//
// Alone: node test/bench/bytes.js [--quick]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { monitorEventLoopDelay } = require('node:perf_hooks');

const bytes = require('../../lib/entry/bytes.js');
const native = require('./native-addon');
const { corpus, sized } = require('./inputs');

const MiB = 1 << 20;

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (x, d = 2) => (x >= 100 ? x.toFixed(0) : x.toFixed(d));

function bytesPerNs(fn, input, reps) {
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < reps; ++i) fn(input);
  return (input.length * reps) / Number(process.hrtime.bigint() - t0);
}

const FLOOR_TARGET = 1.0;  // compressBytes / decompressBytes over the same call's shape floor, 1 to 16 MB
const FLOOR_SIZES = [1, 2, 4, 8, 16];  // MB
const BOUNDARY_TARGET = 0.9;  // compressBytes at 4 MiB over the core alone
const DELAY_TARGET_MS = 20;  // the longest event-loop delay during a 100 MB compressAsync
const POOL_THREADS = 4;

const turn = () => new Promise((resolve) => setImmediate(resolve));

function nsPerCall(fn, input, reps) {
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < reps; ++i) fn(input);
  return Number(process.hrtime.bigint() - t0) / reps;
}

// compressBytes and decompressBytes against the same call's shape floor: a
// native function that takes the same input Buffer and returns a new Buffer
// of exactly the result's bytes, made by napi_create_buffer and one copy of
// a result made beforehand. Each round starts in a new turn of the event
// loop, where the finalizers of the results collected meanwhile have run,
// and the call and its floor take turns to go first. Decompression runs on
// the compressed bytes. The engine frees results only when it collects,
// which after calls that make little else than results is once some 64 MB
// of them have been made: the rounds are timed once WARM_UP_BYTES of both
// have been made, past the first collections, as in a program that has run
// for a while.
const WARM_UP_BYTES = 192 * MiB;

async function shapeFloor(corpora, quick, goal, extra) {
  const rounds = quick ? 9 : 15;
  const cells = [];
  for (const mb of FLOOR_SIZES) {
    const reps = mb === 1 ? 4 : mb === 2 ? 2 : 1;
    for (const [kind, base] of Object.entries(corpora)) {
      const input = Buffer.from(sized(base, mb * MiB, false));
      const packed = bytes.compressBytes(input);
      const expanded = bytes.decompressBytes(packed);
      const cell = [];
      for (const [road, call, arg, result] of [
        ['compressBytes', bytes.compressBytes, input, packed],
        ['decompressBytes', bytes.decompressBytes, packed, expanded],
      ]) {
        const floor = (x) => native.bytesShape(x, result);
        for (let made = 0; made < WARM_UP_BYTES; made += result.length) {
          await turn();
          call(arg);
          floor(arg);
        }
        const ratios = [];
        const speeds = { call: [], floor: [] };
        for (let round = 0; round < rounds; ++round) {
          await turn();
          let t;
          let f;
          if (round % 2 === 0) {
            t = nsPerCall(call, arg, reps);
            f = nsPerCall(floor, arg, reps);
          } else {
            f = nsPerCall(floor, arg, reps);
            t = nsPerCall(call, arg, reps);
          }
          ratios.push(t / f);
          speeds.call.push(result.length / t);
          speeds.floor.push(result.length / f);
        }
        const r = median(ratios);
        cell.push(`${fmt(r)} (${fmt(median(speeds.call), 1)} against ${fmt(median(speeds.floor), 1)} B/ns)`);
        goal(`${kind} ${mb} MB ${road} <= ${FLOOR_TARGET}x its shape floor`, r <= FLOOR_TARGET, fmt(r),
          { key: 'bytes floor', part: road });
      }
      cells.push(`${kind} ${mb} MB ${cell.join(' / ')}`);
    }
  }
  extra.push(`bytes, 1 to 16 MB, compressBytes / decompressBytes over the same call's shape floor, ` +
    `and each one's result bytes per ns (median of ${rounds} rounds, each in a new turn): ${cells.join('; ')}`);
}

// compressBytes / decompressBytes at 4 MiB over the core's own speed on the
// same bytes, interleaved round by round. Each round starts in a new turn of
// the event loop, as calls in a program that does anything else do: Node.js
// frees the memory of an external Buffer only in a later turn. The
// decompression is a figure without a target: the core's decompression runs
// near the speed of this machine's memory, so the ratio says more of the
// machine than of the module.
async function boundary(corpora, goal, figure, extra) {
  const parts = [];
  for (const [kind, base] of Object.entries(corpora)) {
    const text = sized(base, 4 * MiB, true);
    const input = Buffer.from(text);
    const packed = bytes.compressBytes(input);
    const ratios = { compress: [], decompress: [] };
    for (let round = 0; round < 9; ++round) {
      await turn();
      ratios.compress.push(bytesPerNs(bytes.compressBytes, input, 5) / native.coreCompress(text, 5));
      ratios.decompress.push(bytesPerNs(bytes.decompressBytes, packed, 5) /
        native.coreDecompress(packed.toString(), 5));
    }
    const c = median(ratios.compress);
    const d = median(ratios.decompress);
    parts.push(`${kind}: compressBytes ${fmt(c)}x, decompressBytes ${fmt(d)}x`);
    goal(`${kind} 4 MiB compressBytes >= ${BOUNDARY_TARGET}x core`, c >= BOUNDARY_TARGET, fmt(c));
    figure(`${kind} 4 MiB decompressBytes / core`, fmt(d), { key: 'decompressBytes', part: kind });
  }
  extra.push(`bytes, 4 MiB, speed over the core alone: ${parts.join('; ')}`);
}

function repeated(base, size) {
  const unit = Buffer.from(base);
  const out = Buffer.allocUnsafe(size);
  for (let at = 0; at < size; at += unit.length) unit.copy(out, at, 0, Math.min(unit.length, size - at));
  return out;
}

// The event loop's longest delay while one async call on 100 MB runs:
// compression of a Buffer and of a string, expansion of the compressed string.
async function loopDelay(corpora, goal, extra) {
  const input = repeated(corpora.prose, 100e6);
  const text = input.toString('latin1');
  const packed = await bytes.compressAsync(text);
  // Joined from pieces: the engine flattens such a string at its first read
  // (in one piece, whoever reads it), so it is read once here, before the
  // loop is watched, as a string read from a file would be flat already.
  packed.charCodeAt(0);
  const parts = [];
  for (const [label, call, value] of [
    ['compressAsync, Buffer', bytes.compressAsync, input],
    ['compressAsync, string', bytes.compressAsync, text],
    ['decompressAsync, string', bytes.decompressAsync, packed],
  ]) {
    const delays = [];
    for (let round = 0; round < 3; ++round) {
      const h = monitorEventLoopDelay({ resolution: 1 });
      h.enable();
      // Something for the loop to do, so that a blocked loop shows.
      const tick = setInterval(() => {}, 1);
      // The histogram counts from its first sample: the call starts after it.
      await new Promise((resolve) => setTimeout(resolve, 20));
      await call(value);
      clearInterval(tick);
      h.disable();
      delays.push(h.max / 1e6);
    }
    const worst = Math.max(...delays);
    parts.push(`${label} ${fmt(worst, 1)} ms`);
    // The string calls are the report's row, each a part of it.
    const row = label.endsWith('string') ? { key: 'async delay', part: label.split(',')[0] } : undefined;
    goal(`100 MB ${label}: event loop delay < ${DELAY_TARGET_MS} ms`, worst < DELAY_TARGET_MS, `${fmt(worst, 1)} ms`,
      row);
  }
  extra.push(`async, longest event-loop delay during a 100 MB call (worst of 3 rounds): ${parts.join(', ')}`);
}

// Four async compressions of 16 MB at once over one at a time, in a child
// process whose libuv pool has POOL_THREADS threads whatever this one has.
async function concurrencyRatio(corpora) {
  const input = repeated(corpora.code, 16 * MiB);
  const run = async (n) => {
    const t0 = process.hrtime.bigint();
    await Promise.all(Array.from({ length: n }, () => bytes.compressAsync(input)));
    return (n * input.length) / Number(process.hrtime.bigint() - t0);
  };
  const ratios = [];
  for (let round = 0; round < 7; ++round) ratios.push((await run(4)) / (await run(1)));
  return median(ratios);
}

// A figure without a target: the kernels of four threads slow one another
// on this machine, whatever the module does around them (plain worker
// threads calling compressBytes scale no better).
function concurrency(figure, extra) {
  const child = spawnSync(process.execPath, [__filename, '--concurrency'], {
    encoding: 'utf8', env: { ...process.env, UV_THREADPOOL_SIZE: String(POOL_THREADS) },
  });
  if (child.status !== 0) throw new Error(`the concurrency case failed: ${child.stderr}`);
  const r = JSON.parse(child.stdout).ratio;
  extra.push(`async, 16 MB compressAsync: 4 at once ${fmt(r)}x the throughput of one ` +
    `(libuv pool ${POOL_THREADS} threads, ${os.availableParallelism()} cores)`);
  if (os.availableParallelism() >= 4) figure('4 concurrent 16 MB compressAsync / one', fmt(r), 'async concurrency');
}

// The command, file to file, on 1 GiB made of the real prose and code texts
// in a temporary directory that is removed afterwards.
function command(corpora, goal, extra) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-bench-'));
  try {
    const input = path.join(dir, 'in.txt');
    const unit = Buffer.from(`${corpora.prose}\n${corpora.code}\n`);
    const fd = fs.openSync(input, 'w');
    const block = repeated(unit.toString('latin1'), 16 * MiB);
    for (let n = 0; n < 64; ++n) fs.writeSync(fd, block);
    fs.closeSync(fd);
    const size = fs.statSync(input).size;
    const rows = [];
    for (const [label, args] of [
      ['compress', ['compress', input, '-q', '-o', path.join(dir, 'out.txt')]],
      ['decompress', ['decompress', path.join(dir, 'out.txt'), '-q', '-o', path.join(dir, 'back.txt')]],
    ]) {
      const t0 = process.hrtime.bigint();
      const run = spawnSync(process.execPath, [path.join(__dirname, 'command.js'), ...args],
        { encoding: 'utf8' });
      const ns = Number(process.hrtime.bigint() - t0);
      if (run.status !== 0) throw new Error(`the command failed: ${run.stderr}`);
      const { maxRSS } = JSON.parse(run.stdout);
      const inSize = label === 'compress' ? size : fs.statSync(path.join(dir, 'out.txt')).size;
      const mbps = inSize / ns * 1e3;
      rows.push(`${label} ${fmt(mbps, 0)} MB/s, peak RSS ${fmt(maxRSS / MiB, 0)} MiB`);
      if (label === 'compress') {
        goal('command compress 1 GiB >= 500 MB/s', mbps >= 500, `${fmt(mbps, 0)} MB/s`);
        goal('command compress 1 GiB peak RSS <= 170 MB', maxRSS <= 170e6, `${fmt(maxRSS / 1e6, 0)} MB`);
      }
    }
    extra.push(`command, file to file, ${fmt(size / 2 ** 30)} GiB of prose and code: ${rows.join('; ')}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function benchBytes({ quick, goal, figure, extra }) {
  const corpora = { prose: corpus('prose'), code: corpus('code') };
  await shapeFloor(corpora, quick, goal, extra);
  await boundary(corpora, goal, figure, extra);
  await loopDelay(corpora, goal, extra);
  concurrency(figure, extra);
  if (!quick) {
    command(corpora, goal, extra);
    require('./command-vs-cat').commandVsCat(corpora, goal, extra);
  }
}

module.exports = { benchBytes };

if (require.main === module && process.argv.includes('--concurrency')) {
  concurrencyRatio({ code: corpus('code') }).then((ratio) => console.log(JSON.stringify({ ratio })));
} else if (require.main === module) {
  const lines = [];
  benchBytes({
    quick: process.argv.includes('--quick'),
    goal: (name, ok, detail) => lines.push(`${ok ? 'met' : 'missed'}: ${name} (${detail})`),
    figure: (name, detail) => lines.push(`figure: ${name} ${detail}`),
    extra: lines,
  }).then(() => {
    for (const l of lines) console.log(l);
  }, (e) => {
    console.error(e);
    process.exit(1);
  });
}
