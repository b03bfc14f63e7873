'use strict';
// The measured figures in docs/, written by the programs that measure them,
// each on one page (other pages link to it).
// Each program hands its results to record(): they are kept as
// docs/figures/<program>.json and rendered into every block of that program
// in the pages, between
//
//   <!-- figures: NAME (written by PROGRAM) -->  ...  <!-- end of figures: NAME -->
//
// so no figure is pasted by hand, and test/js/docs.test.js checks that each
// block holds the rendering of the latest results.

const fs = require('node:fs');
const path = require('node:path');
const { renderShapeFloorSvg } = require('./shape-floor-chart');

const ROOT = path.join(__dirname, '..');
const FIGURES_DIR = path.join(ROOT, 'docs', 'figures');

const n = (v) => v.toLocaleString('en-US');
const row = (cells) => `| ${cells.join(' | ')} |`;
const table = (head, rows) => [row(head), row(head.map(() => '---')), ...rows.map(row)].join('\n');

// --- npm run bench -------------------------------------------------------

// r.targets, where a run has them: [{ case, measured, target, result }],
// one per target the bench is held to.
function renderBench(r) {
  const [head, ...rows] = r.table;
  const targets = r.targets ? [
    'Each target, as the bench judged it:',
    '',
    table(['case', 'measured', 'target', 'result'], r.targets.map((t) => [t.case, t.measured, t.target, t.result])),
    '',
    'Every input size:',
    '',
  ] : [];
  return [
    `One \`npm run bench\` on ${r.date} (Node.js ${r.node}, ${r.arch}${r.cpu ? `, ${r.cpu}` : ''}, ${r.cores} cores, ` +
      `${r.pool ? `libuv pool ${r.pool} threads, ` : ''}load average ${r.load.join(' to ')} over the run):`,
    '',
    ...targets,
    table(head, rows),
    '',
    ...r.notes.map((note) => `- ${note}`),
    `- ${r.summary}`,
  ].join('\n');
}

// The chart's image and what it shows; `file` is the SVG's path from the page.
const renderChartLink = (file) => (r) => (renderShapeFloorSvg(r) === null
  ? 'The chart of time over the shape floor by input size is drawn by the next full `npm run bench`.'
  : [
    `![compressText and decompressText time over the shape floor by input size](${file})`,
    '',
    `Time over the shape floor by input size: the median over the bench's texts at each size, ` +
      `each text as a dot, the targets dashed (one \`npm run bench\` on ${r.date}, ${r.cpu}).`,
  ].join('\n'));

// --- npm run make-prebuilds ----------------------------------------------

// Results: { platforms: { <platform>: { date, sizes: { <file>: bytes } } } };
// a run that builds some platforms only keeps the others' last sizes.
function renderSizes(r) {
  const platforms = Object.entries(r.platforms);
  const columns = platforms.map(([, p]) => Object.keys(p.sizes)).reduce((a, b) => (b.length > a.length ? b : a));
  const rows = platforms.map(([platform, p]) => {
    const files = Object.keys(p.sizes);
    const own = files.every((f) => columns.includes(f));
    // A platform with binaries of its own names them (wasm32) and fills the
    // columns in order.
    const label = own ? platform : `${platform} (${files.map((f) => `\`${f}\``).join(', ')})`;
    const cells = own ? columns.map((f) => p.sizes[f]) : files.map((f) => p.sizes[f]);
    while (cells.length < columns.length) cells.push(undefined);
    return [label, ...cells.map((v) => (v === undefined ? '' : `${n(v)} B`)), p.date];
  });
  return table(['Platform', ...columns.map((f) => `\`${f}\``), 'built'], rows);
}

function mergeSizes(previous, results) {
  return { platforms: { ...(previous ? previous.platforms : {}), ...results.platforms } };
}

// --- npm run measure:tokens ----------------------------------------------

const pct = (v) => `${v > 0 ? '+' : v < 0 ? '−' : ''}${Math.abs(v).toFixed(1)}%`;
const size = (bytes) => (bytes >= 10000 ? `${Math.round(bytes / 1000)} KB` : `${n(bytes)} B`);
const change = (before, after) => (before === 0 ? 0 : (100 * (after - before)) / before);

// Results: { tokenizer, node, encodings, texts: [{ name, bytes: [before,
// after], estimate: [..], tokens: { <encoding>: [..] }, thinned: { <encoding>:
// tokens after the whitespace passes alone } }], words: [{ word, glyph,
// tokens: { <encoding>: [word, glyph] } }], speed: { encoding,
// megabytesPerSecond } }.
function renderTokens(r) {
  const e = r.encodings;
  return [
    `Measured with gpt-tokenizer ${r.tokenizer}, Node.js ${r.node}. Change after compression:`,
    '',
    table(['text', 'bytes', 'bytes / 4 estimate', ...e.map((x) => `${x} tokens`)], r.texts.map((t) =>
      [`${t.name}, ${size(t.bytes[0])}`, pct(change(...t.bytes)), pct(change(...t.estimate)),
        ...e.map((x) => `**${pct(change(...t.tokens[x]))}**`)])),
    '',
    'The counts themselves, before → after:',
    '',
    table(['text', 'bytes', 'bytes / 4 estimate', ...e], r.texts.map((t) =>
      [t.name, ...[t.bytes, t.estimate, ...e.map((x) => t.tokens[x])].map(([b, a]) => `${n(b)} → ${n(a)}`)])),
    '',
    'Tokens of each word after a space → of its glyph after a space:',
    '',
    table(['word', 'glyph', ...e], r.words.map((w) =>
      [`"${w.word}"`, w.glyph, ...e.map((x) => w.tokens[x].join(' → '))])),
    '',
    'The two whitespace passes alone (each pair of spaces to one, each three line feeds to two), ' +
      'without the glyphs:',
    '',
    table(['text', ...e], r.texts.map((t) => [t.name, ...e.map((x) => pct(change(t.tokens[x][0], t.thinned[x])))])),
    '',
    `Counting these texts with ${r.speed.encoding}, once its tables were loaded, ran at ` +
      `${r.speed.megabytesPerSecond} MB/s.`,
  ].join('\n');
}

// program -> how its command is named, its results are merged with the
// previous ones, its blocks: where each one stands and how it is drawn, and
// the files drawn whole from its results (a render that gives null means no
// such file).
const PROGRAMS = {
  bench: {
    command: 'npm run bench',
    blocks: [
      { name: 'shape floor chart', page: 'docs/performance.md', render: renderChartLink('figures/shape-floor.svg') },
      { name: 'bench', page: 'docs/performance.md', render: renderBench },
    ],
    files: [{ file: 'docs/figures/shape-floor.svg', render: renderShapeFloorSvg }],
  },
  sizes: {
    command: 'npm run make-prebuilds',
    merge: mergeSizes,
    blocks: [{ name: 'binary sizes', page: 'docs/building.md', render: renderSizes }],
  },
  tokens: {
    command: 'npm run measure:tokens',
    blocks: [
      { name: 'tokens', page: 'docs/stats.md', render: renderTokens },
    ],
  },
};

function resultsFile(program, root = ROOT) {
  return path.join(root, 'docs', 'figures', `${program}.json`);
}

function readResults(program, root = ROOT) {
  try {
    return JSON.parse(fs.readFileSync(resultsFile(program, root), 'utf8'));
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
}

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function markers(program, block) {
  return {
    begin: `<!-- figures: ${block.name} (written by ${PROGRAMS[program].command}) -->`,
    end: `<!-- end of figures: ${block.name} -->`,
  };
}

const blockPattern = (begin, end) => new RegExp(`${escape(begin)}\\n([\\s\\S]*?)\\n?${escape(end)}`);

// The text between a block's markers in `page`, or null where the page has
// no such block.
function blockIn(page, program, block) {
  const { begin, end } = markers(program, block);
  const m = blockPattern(begin, end).exec(page);
  return m ? m[1] : null;
}

function renderBlock(program, block, results) {
  return block.render(results);
}

// Writes a file by way of a temporary one beside it, so that an interrupted
// run leaves the old page whole.
function writeWhole(file, text) {
  const temp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temp, text);
  fs.renameSync(temp, file);
}

// Keeps `results` as the program's latest and rewrites its blocks. A page
// without the block's markers is an error: the figures would go nowhere.
function record(program, results, root = ROOT) {
  const writer = PROGRAMS[program];
  if (!writer) throw new Error(`figures: no program is named ${program}`);
  const latest = writer.merge ? writer.merge(readResults(program, root), results) : results;
  const pages = new Map();
  for (const block of writer.blocks) {
    const file = path.join(root, block.page);
    const text = pages.get(file) ?? fs.readFileSync(file, 'utf8');
    if (blockIn(text, program, block) === null) {
      throw new Error(`${block.page} has no block for the ${block.name} figures`);
    }
    const { begin, end } = markers(program, block);
    const replaced = text.replace(blockPattern(begin, end),
      () => `${begin}\n${renderBlock(program, block, latest)}\n${end}`);
    pages.set(file, replaced);
  }
  fs.mkdirSync(path.dirname(resultsFile(program, root)), { recursive: true });
  writeWhole(resultsFile(program, root), JSON.stringify(latest, null, 2) + '\n');
  for (const { file, render } of writer.files || []) {
    const text = render(latest);
    if (text === null) fs.rmSync(path.join(root, file), { force: true });
    else writeWhole(path.join(root, file), text);
  }
  for (const [file, text] of pages) writeWhole(file, text);
  return latest;
}

module.exports = { PROGRAMS, FIGURES_DIR, record, readResults, blockIn, renderBlock, markers };
