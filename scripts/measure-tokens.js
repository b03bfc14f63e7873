#!/usr/bin/env node
'use strict';
// npm run measure:tokens: what compression does to bytes, to the bytes / 4
// estimate and to the real token counts of the BPE tokenizers, on real text
// found on this machine (the licence texts that Debian ships and npm's own
// JavaScript, as the tests and the bench find them) and on
// docs/examples/sample.txt. Prints the tables of the README's "Does it save
// tokens?" as Markdown.

const fs = require('node:fs');
const path = require('node:path');
const { compressText } = require('..');
const { compressionStats } = require('../lib/entry/stats.js');
const { filesUnder, npmRoot } = require('../test/js/helpers/real-text.js');

const ROOT = path.join(__dirname, '..');
// One encoding of each vocabulary; o200k_harmony, p50k_edit and gpt2 share
// theirs with o200k_base, p50k_base and r50k_base.
const ENCODINGS = ['o200k_base', 'cl100k_base', 'p50k_base', 'r50k_base'];
const LICENCES = '/usr/share/common-licenses';

function readAll(files) {
  return files.map((f) => fs.readFileSync(f, 'utf8')).join('\n');
}

function texts() {
  const out = [];
  const licences = filesUnder(LICENCES, '', false);
  if (licences.length > 0) {
    out.push({ name: `the ${licences.length} licence texts in ${LICENCES} (prose)`, text: readAll(licences) });
  }
  const npm = npmRoot();
  const code = npm ? filesUnder(path.join(npm, 'lib'), '.js', true) : [];
  if (code.length > 0) {
    out.push({ name: `npm's lib/ JavaScript, ${code.length} files (code)`, text: readAll(code) });
  }
  out.push({ name: 'docs/examples/sample.txt', text: fs.readFileSync(path.join(ROOT, 'docs', 'examples', 'sample.txt'), 'utf8') });
  return out;
}

const n = (v) => v.toLocaleString('en-US');
const pct = (v) => `${v > 0 ? '+' : v < 0 ? '−' : ''}${Math.abs(v).toFixed(1)}%`;
const size = (bytes) => (bytes >= 10000 ? `${Math.round(bytes / 1000)} KB` : `${n(bytes)} B`);

function row(cells) {
  return `| ${cells.join(' | ')} |`;
}

function main() {
  const version = require('gpt-tokenizer/package.json').version;
  const lines = [];
  lines.push(`Measured with gpt-tokenizer ${version}, Node.js ${process.version}.`, '');
  lines.push(row(['text', 'bytes', 'bytes / 4 estimate', ...ENCODINGS.map((e) => `${e} tokens`)]));
  lines.push(row(Array(3 + ENCODINGS.length).fill('---')));
  const counts = [];
  const thinned = [];
  const tokenizers = ENCODINGS.map((e) => require(`gpt-tokenizer/encoding/${e}`));
  const count = (t, s) => t.countTokens(s, { disallowedSpecial: new Set() });
  for (const { name, text } of texts()) {
    // The two whitespace passes of compression alone, without the glyphs.
    const thin = text.replaceAll('  ', ' ').replaceAll('\n\n\n', '\n\n');
    thinned.push(row([name, ...tokenizers.map((t) => {
      const before = count(t, text);
      return pct((100 * (count(t, thin) - before)) / before);
    })]));
    const reports = ENCODINGS.map((tokenizer) => compressionStats(text, { tokenizer }));
    const r = reports[0];
    lines.push(row([`${name}, ${size(r.bytesBefore)}`, pct(r.bytesPercent), pct(r.estimatedTokensPercent),
      ...reports.map((s) => `**${pct(s.tokensPercent)}**`)]));
    counts.push(row([name, `${n(r.bytesBefore)} → ${n(r.bytesAfter)}`,
      `${n(r.estimatedTokensBefore)} → ${n(r.estimatedTokensAfter)}`,
      ...reports.map((s) => `${n(s.tokensBefore)} → ${n(s.tokensAfter)}`)]));
  }
  lines.push('', 'The counts themselves, before → after:', '');
  lines.push(row(['text', 'bytes', 'bytes / 4 estimate', ...ENCODINGS]));
  lines.push(row(Array(3 + ENCODINGS.length).fill('---')));
  lines.push(...counts);

  lines.push('', 'Thinning the spaces and line feeds alone, without the glyphs:', '');
  lines.push(row(['text', ...ENCODINGS]));
  lines.push(row(Array(1 + ENCODINGS.length).fill('---')));
  lines.push(...thinned);

  // Each word as it stands in text, after a space, against its glyph there.
  lines.push('', 'Tokens of each word and of its glyph after a space, word → glyph:', '');
  lines.push(row(['word', 'glyph', ...ENCODINGS]));
  lines.push(row(Array(2 + ENCODINGS.length).fill('---')));
  const { WORDS } = require('../test/js/helpers/texts.js');
  for (const word of WORDS) {
    const glyph = compressText(` ${word} `).trim();
    lines.push(row([`"${word}"`, glyph, ...tokenizers.map((t) => `${count(t, ` ${word}`)} → ${count(t, ` ${glyph}`)}`)]));
  }
  process.stdout.write(lines.join('\n') + '\n');
}

main();
