'use strict';
// The strings between 1 MB and 16 MB of `npm run bench`: compressText and
// decompressText of prose (pure ASCII, and with three glyphs, which makes it
// a two-byte string) at 1, 2, 3, 4, 8 and 16 MB, and at exactly 2 Mi
// characters, whose UTF-16 form with its terminator is two bytes past 4 MiB,
// each against the shape floor of the same pair (read this input and make
// this output the cheapest way). These are the sizes where an argument
// outgrows what a thread keeps from one call to the next. The calls are
// interleaved round by round and the ratios are medians of the rounds.
//
// Alone: node --expose-gc test/bench/mid-strings.js [--quick]
const codec = require('../..');
const { corpus, sized } = require('./inputs');

const MB = 1 << 20;
const SIZES = [
  ['1 MB', MB], ['2 MB', 2 * MB - 1], ['2 Mi characters', 2 * MB], ['3 MB', 3 * MB], ['4 MB', 4 * MB],
  ['8 MB', 8 * MB], ['16 MB', 16 * MB],
];
const TARGET = { compressText: 1.3, decompressText: 1.2 };

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (x, d = 2) => (x >= 100 ? x.toFixed(0) : x.toFixed(d));

function nsPerCall(fn, s, reps) {
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < reps; ++i) fn(s);
  return Number(process.hrtime.bigint() - t0) / reps;
}

// One input: the median ratio of each call to its shape floor.
function measure(native, s, rounds, reps) {
  const c = codec.compressText(s);
  const compressShape = native.prepareShape(s, c);
  const decompressShape = native.prepareShape(c, codec.decompressText(c));
  const ratio = { compressText: [], decompressText: [] };
  for (let round = 0; round < rounds; ++round) {
    const floor = nsPerCall((x) => native.shape(x, compressShape), s, reps);
    ratio.compressText.push(nsPerCall(codec.compressText, s, reps) / floor);
    const floorBack = nsPerCall((x) => native.shape(x, decompressShape), c, reps);
    ratio.decompressText.push(nsPerCall(codec.decompressText, c, reps) / floorBack);
  }
  return { compressText: median(ratio.compressText), decompressText: median(ratio.decompressText), units: c.length };
}

async function benchMidStrings({ quick, goal, extra, point = () => {} }) {
  const native = require('./native-addon');
  const prose = corpus('prose');
  const rounds = quick ? 3 : 9;
  const reps = quick ? 2 : 4;
  const cells = [];
  for (const [label, size] of SIZES) {
    for (const glyphs of [false, true]) {
      const kind = `prose ${glyphs ? 'glyphs' : 'ascii'}`;
      const m = measure(native, sized(prose, size, glyphs), rounds, reps);
      for (const road of ['compressText', 'decompressText']) {
        point(road, road === 'compressText' ? size : m.units, m[road], kind);
        goal(`${road} ${label} (${kind}) <= ${TARGET[road]}x shape`, m[road] <= TARGET[road], fmt(m[road]),
          { key: 'mid strings', part: road });
      }
      cells.push(`${label} ${kind} ${fmt(m.compressText)} / ${fmt(m.decompressText)}`);
    }
  }
  extra.push(`strings of 1 to 16 MB, compressText / decompressText over the shape floor (median of ${rounds} ` +
    `rounds of ${reps} calls): ${cells.join('; ')}`);
}

module.exports = { benchMidStrings };

if (require.main === module) {
  const extra = [];
  const goals = [];
  benchMidStrings({
    quick: process.argv.includes('--quick'),
    goal: (name, ok, detail) => goals.push(`${ok ? 'met' : 'missed'}: ${name} (${detail})`),
    extra,
  }).then(() => {
    for (const e of [...extra, ...goals]) console.log(e);
  });
}
