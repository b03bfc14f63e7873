'use strict';
// The targets `npm run bench` is held to, and what its report and chart make
// of the goals and points its parts hand in. No native code here, so the
// tests can run it.

// Ratio to the shape floor, median, by input size; strings past 64 MB
// (test/bench/large-strings.js) are held to LARGE_TARGET when compressed.
const TARGET = {
  compressText: { 64: 2.0, 4096: 2.5, [1 << 20]: 1.5, [64 << 20]: 1.5 },
  decompressText: { 64: 1.5, 4096: 1.5, [1 << 20]: 1.3, [64 << 20]: 1.3 },
};
const LARGE_TARGET = 1.5;
const chartTarget = (road, size) => TARGET[road]?.[size] ??
  (road === 'compressText' && size > 64 << 20 ? LARGE_TARGET : undefined);
// Bytes per ns, 1 MiB, on the path this CPU takes: higher where the CPU has
// AVX-512 (BW), whether or not the kernels use it.
const CORE_TARGET = { compress: 2, decompress: 5 };
const CORE_TARGET_AVX512 = { compress: 3, decompress: 10 };
function cpuHasAvx512() {
  try {
    return /^flags\s*:.*\bavx512bw\b/m.test(require('node:fs').readFileSync('/proc/cpuinfo', 'utf8'));
  } catch {
    return false;
  }
}
const coreTarget = () => (cpuHasAvx512() ? CORE_TARGET_AVX512 : CORE_TARGET);
// The one-regex JavaScript's time over native: at least this, by input size.
const REGEX_TARGET = (size) => (size <= 64 ? 1 : size < 1 << 20 ? 5 : 3);
const WASM_TARGET = 2;  // WebAssembly over native, 4 KB to 16 MB
const EMOJI_TARGET = 1.05;  // 1 MiB with one emoji against the same text with two other UTF-16 units

// What a row that is a figure without a target shows in the target column.
const BY_MACHINE = 'none: a figure of this machine';

// The report's closing table: one row per target. A part's goal joins a row
// through goal(name, ok, detail, row), row being the row's key or { key,
// part } (a part names a group of the measured cell, as "4 KB"); a goal that
// names no row joins the first row whose `match` its name fits. A row is met
// when every goal in it is, and every value (the number its detail starts
// with) meets the row's own `meets`, so a part with an older, looser goal
// cannot pass it. A row with no goal says why: `quick` rows are skipped by
// --quick. A `figure` row has no target: the figures a part hands in through
// figure(name, detail, row) are shown, and the row is neither met nor
// missed.
const TARGET_ROWS = [
  {
    key: 'core', case: 'core alone, 1 MiB prose / code (B/ns)',
    get target() {
      const t = coreTarget();
      return `compress >= ${t.compress}, decompress >= ${t.decompress}${t === CORE_TARGET ? '' : ' (AVX-512)'}`;
    },
    meets: (v, part) => v >= (part === 'compress' ? coreTarget().compress : coreTarget().decompress),
  },
  { key: 'compressText 4 KB', case: 'compressText 4 KB / shape floor', target: '<= 2.5', meets: (v) => v <= 2.5 },
  { key: 'compressText 1 MB', case: 'compressText 1 MB / shape floor', target: '<= 1.5', meets: (v) => v <= 1.5 },
  {
    key: 'decompressText', case: 'decompressText 4 KB, 1 MB / shape floor', target: '<= 1.5, <= 1.3',
    meets: (v, part) => v <= (part === '4 KB' ? 1.5 : 1.3),
  },
  {
    key: 'mid strings', case: 'compressText, decompressText 1 to 16 MB (and 2 Mi characters) / shape floor',
    target: '<= 1.3, <= 1.2 at every size', meets: (v, part) => v <= (part === 'compressText' ? 1.3 : 1.2),
  },
  {
    key: 'large strings', case: 'compressText of 100 M / 134 M / 268 M units / shape floor',
    target: `<= ${LARGE_TARGET} at each size`, quick: true, meets: (v) => v <= LARGE_TARGET,
    match: /^(?=.*\bcompressText\b)(?=.*\b(?:100|134|268) ?(?:M|e6)\b)/,
    part: (name) => `${/\b(100|134|268) ?(?:M|e6)\b/.exec(name)[1]} M`,
  },
  {
    key: 'emoji', case: '1 MiB with one emoji / without', target: `<= ${EMOJI_TARGET}`,
    meets: (v) => v <= EMOJI_TARGET,
  },
  {
    key: 'one-regex', case: 'one-regex JavaScript / native, 64 B; 4 KB; 1 MB and up', target: '>= 1; >= 5; >= 3',
    meets: (v, part) => v >= (part === '64 B' ? 1 : part === '4 KB' ? 5 : 3),
  },
  {
    key: 'wasm', case: 'WebAssembly / native, 4 KB to 16 MB', target: `<= ${WASM_TARGET}`,
    meets: (v) => v <= WASM_TARGET,
  },
  {
    key: 'wasm vs regex', case: 'WebAssembly / one-regex JavaScript, 4 KB to 16 MB', target: '< 1',
    meets: (v) => v < 1,
  },
  {
    key: 'bytes floor', case: 'compressBytes, decompressBytes 1-16 MB / the same call\'s shape floor',
    target: '<= 1.0', meets: (v) => v <= 1.0,
  },
  {
    key: 'decompressBytes', case: 'decompressBytes 4 MiB / core', target: BY_MACHINE, figure: true,
    match: /\bdecompressBytes\b.*\bcore\b/,
  },
  {
    key: 'async delay', case: 'compressAsync of a 100 MB string: longest event-loop delay', target: '< 20 ms',
    meets: (v) => v < 20, match: /^(?=.*\bstring\b)(?=.*\bcompressAsync\b)(?=.*\bdelay\b)/,
  },
  {
    key: 'async concurrency', case: '4 concurrent 16 MB compressAsync / one, the pool at 4 threads', target: BY_MACHINE,
    figure: true, match: /\bconcurrent\b.*\bcompressAsync\b/, unrun: 'not run (fewer than 4 cores)',
  },
  {
    key: 'burst rss', case: 'RSS after 2 bursts of 1,000 concurrent 1 MB compressAsync, over a passthrough',
    target: '<= 256 MiB', meets: (v) => v <= 256, quick: true,
  },
  {
    key: 'command -o', case: 'the command -o, 512 MiB on tmpfs / cat', target: '<= 1.5', meets: (v) => v <= 1.5,
    match: /\bcommand -o\b/, quick: true,
  },
  {
    key: 'command stdout', case: 'the command to standard output from a FILE / -o', target: '<= 1.1',
    meets: (v) => v <= 1.1, match: /\bcommand to standard output\b/, quick: true,
  },
];

// A cell's values: one as it is, several as their range.
function range(details) {
  if (details.length === 1) return details[0];
  const sorted = [...details].sort((a, b) => parseFloat(a) - parseFloat(b));
  return `${sorted[0]} to ${sorted[sorted.length - 1]}`;
}

function targetRows(results, quick) {
  const joined = new Map(TARGET_ROWS.map((row) => [row.key, []]));
  for (const r of results) {
    const key = typeof r.row === 'string' ? r.row : r.row?.key;
    const row = key !== undefined ? TARGET_ROWS.find((t) => t.key === key)
      : TARGET_ROWS.find((t) => t.match && t.match.test(r.name));
    if (!row) continue;
    const part = r.row?.part ?? (key === undefined && row.part ? row.part(r.name) : '');
    joined.get(row.key).push({ ...r, part });
  }
  return TARGET_ROWS.map((row) => {
    const goals = joined.get(row.key);
    if (goals.length === 0) {
      return { case: row.case, measured: '', target: row.target,
        result: row.quick && quick ? 'not run (--quick)' : (row.unrun ?? 'not run') };
    }
    const parts = [...new Set(goals.map((g) => g.part))];
    const measured = parts.map((part) => {
      const cell = range(goals.filter((g) => g.part === part).map((g) => String(g.detail)));
      return part ? `${part} ${cell}` : cell;
    }).join(', ');
    if (row.figure) return { case: row.case, measured, target: row.target, result: 'figure' };
    const met = goals.every((g) => g.ok && row.meets(parseFloat(g.detail), g.part));
    return { case: row.case, measured, target: row.target, result: met ? 'met' : 'missed' };
  });
}

// The bench's own texts, the large strings' and any other part's points of
// the chart: [road, size in units, ratio to the shape floor, text].
function chartOf(points) {
  const targets = {};
  for (const [road, size] of points) {
    const t = chartTarget(road, size);
    if (t === undefined) continue;
    targets[road] ||= [];
    if (!targets[road].some(([s]) => s === size)) targets[road].push([size, t]);
  }
  for (const list of Object.values(targets)) list.sort(([a], [b]) => a - b);
  return { points, targets };
}

// Strings of 100 M units and more are measured by a part of their own, where
// the checkout has it.
// The closing table as lines of aligned columns.
function targetTable(rows) {
  const head = { case: 'case', measured: 'measured', target: 'target', result: 'result' };
  const cols = Object.keys(head);
  const widths = cols.map((c) => Math.max(...[head, ...rows].map((t) => t[c].length)));
  return [head, ...rows].map((t) => cols.map((c, k) => t[c].padEnd(widths[k])).join('  ').trimEnd());
}

module.exports = {
  TARGET, CORE_TARGET, EMOJI_TARGET, LARGE_TARGET, REGEX_TARGET, WASM_TARGET, TARGET_ROWS, coreTarget,
  targetRows, targetTable, chartOf,
};
