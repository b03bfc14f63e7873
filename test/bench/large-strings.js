'use strict';
// The very large strings of `npm run bench`: compressText of one line of prose
// repeated to 100 M, 134 M (just past 2^27) and 268 M units, and
// decompressText of its result, each against the shape floor of the same pair
// (read this input and make this output the cheapest way). Each size runs in a
// child process of its own, so that its peak RSS is its own and the parent's
// heap stays small; within it the four calls are interleaved round by round
// and the ratios are medians of the rounds.
//
// Alone: node test/bench/large-strings.js [--quick]; one size in this
// process: node --expose-gc test/bench/large-strings.js --size 134e6.
const { execFileSync } = require('node:child_process');

const LINE = 'The committee met on Tuesday to review the budget for the coming year, and members ' +
  'agreed that the proposal from the finance office should be revised before it is approved.\n';
const SIZES = [100e6, 134e6, 268e6];
const TARGET = 1.5;  // ratio to the shape floor, median
const ROUNDS = 3;

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (x, d = 2) => (x >= 100 ? x.toFixed(0) : x.toFixed(d));

// A flat one-byte string of `units` characters: LINE over and over.
function repeated(units) {
  return Buffer.alloc(units, LINE, 'latin1').toString('latin1');
}

function timed(fn, s) {
  const t0 = process.hrtime.bigint();
  const r = fn(s);
  const ns = Number(process.hrtime.bigint() - t0);
  return [ns, r];
}

// One size, in this process: times and ratios as JSON on standard output.
function measureSize(units, rounds) {
  const codec = require('../..');
  const native = require('./native-addon');
  let s = repeated(units);
  let c = codec.compressText(s);
  const compressShape = native.prepareShape(s, c);
  const decompressShape = native.prepareShape(c, codec.decompressText(c));
  const ns = { floor: [], compress: [], floorBack: [], decompress: [] };
  const ratio = { compress: [], decompress: [] };
  for (let round = 0; round < rounds; ++round) {
    global.gc();
    const t = {};
    // Each result is dropped before the next call is timed, so that no call
    // pays for the collection of another's.
    for (const [key, fn, arg] of [
      ['floor', (x) => native.shape(x, compressShape), s],
      ['compress', codec.compressText, s],
      ['floorBack', (x) => native.shape(x, decompressShape), c],
      ['decompress', codec.decompressText, c],
    ]) {
      t[key] = timed(fn, arg)[0];
      ns[key].push(t[key]);
      global.gc();
    }
    ratio.compress.push(t.compress / t.floor);
    ratio.decompress.push(t.decompress / t.floorBack);
  }
  const out = {
    units,
    compressedUnits: c.length,
    compress: { ratio: median(ratio.compress), bpns: units / median(ns.compress), floorBpns: units / median(ns.floor) },
    decompress: {
      ratio: median(ratio.decompress), bpns: c.length / median(ns.decompress), floorBpns: c.length / median(ns.floorBack),
    },
    peak: process.resourceUsage().maxRSS * 1024,
  };
  s = c = null;
  return out;
}

function runSize(units, rounds) {
  const out = execFileSync(process.execPath,
    ['--expose-gc', __filename, '--size', String(units), '--rounds', String(rounds)],
    { encoding: 'utf8', maxBuffer: 1 << 20 });
  return JSON.parse(out);
}

async function benchLargeStrings({ quick, goal, extra, point = () => {} }) {
  // 268 M units take some 3 GiB and a few seconds a round: not in a quick run.
  const sizes = quick ? SIZES.slice(0, 2) : SIZES;
  const rounds = quick ? 1 : ROUNDS;
  const parts = [];
  for (const units of sizes) {
    const m = runSize(units, rounds);
    const label = `${fmt(units / 1e6, 0)} M units`;
    for (const road of ['compress', 'decompress']) {
      const r = m[road];
      const name = `${road}Text`;
      point(name, road === 'compress' ? units : m.compressedUnits, r.ratio, 'one line repeated');
      goal(`${name} ${label} (one line repeated) <= ${TARGET}x shape`, r.ratio <= TARGET, fmt(r.ratio));
    }
    parts.push(`${label}: compressText ${fmt(m.compress.bpns)} (floor ${fmt(m.compress.floorBpns)}, ` +
      `${fmt(m.compress.ratio)}x), decompressText ${fmt(m.decompress.bpns)} ` +
      `(floor ${fmt(m.decompress.floorBpns)}, ${fmt(m.decompress.ratio)}x), peak RSS ${fmt(m.peak / 2 ** 20, 0)} MiB`);
  }
  extra.push(`large strings, one line repeated, input units per ns and the shape floor's ` +
    `(median of ${rounds} round${rounds > 1 ? 's' : ''}): ${parts.join('; ')}`);
}

module.exports = { benchLargeStrings, LINE };

if (require.main === module) {
  const argv = process.argv.slice(2);
  const at = argv.indexOf('--size');
  if (at >= 0) {
    const rounds = argv.includes('--rounds') ? Number(argv[argv.indexOf('--rounds') + 1]) : ROUNDS;
    process.stdout.write(JSON.stringify(measureSize(Number(argv[at + 1]), rounds)));
  } else {
    const extra = [];
    const goals = [];
    benchLargeStrings({
      quick: argv.includes('--quick'),
      goal: (name, ok, detail) => goals.push(`${ok ? 'met' : 'missed'}: ${name} (${detail})`),
      extra,
    }).then(() => {
      for (const e of [...extra, ...goals]) console.log(e);
    });
  }
}
