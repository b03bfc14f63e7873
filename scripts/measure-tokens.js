#!/usr/bin/env node
'use strict';
// npm run measure:tokens: what compression does to bytes, to the bytes / 4
// estimate and to the real token counts of the BPE tokenizers, on real text
// found on this machine (the licence texts that Debian ships and npm's own
// JavaScript, as the tests and the bench find them) and on
// docs/examples/sample.txt. Writes its results to docs/figures/tokens.json
// and its tables into docs/stats.md, and prints them.

const fs = require('node:fs');
const path = require('node:path');
const { compressText } = require('..');
const { compressionStats } = require('../lib/entry/stats.js');
const { WORDS, filesUnder, npmRoot } = require('../test/corpora.js');
const figures = require('./figures.js');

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

function main() {
  const tokenizers = ENCODINGS.map((e) => require(`gpt-tokenizer/encoding/${e}`));
  const count = (t, s) => t.countTokens(s, { disallowedSpecial: new Set() });
  const results = {
    tokenizer: require('gpt-tokenizer/package.json').version,
    node: process.versions.node,
    encodings: ENCODINGS,
    texts: [],
    words: [],
  };
  for (const { name, text } of texts()) {
    const reports = ENCODINGS.map((tokenizer) => compressionStats(text, { tokenizer }));
    const r = reports[0];
    // The two whitespace passes of compression alone, without the glyphs.
    const thin = text.replaceAll('  ', ' ').replaceAll('\n\n\n', '\n\n');
    results.texts.push({
      name,
      bytes: [r.bytesBefore, r.bytesAfter],
      estimate: [r.estimatedTokensBefore, r.estimatedTokensAfter],
      tokens: Object.fromEntries(reports.map((s, i) => [ENCODINGS[i], [s.tokensBefore, s.tokensAfter]])),
      thinned: Object.fromEntries(tokenizers.map((t, i) => [ENCODINGS[i], count(t, thin)])),
    });
  }
  // How fast the first encoding counts, timed over the texts once more now
  // that its tables are loaded and its code has run.
  let bytes = 0;
  const start = process.hrtime.bigint();
  for (const { text } of texts()) {
    count(tokenizers[0], text);
    bytes += Buffer.byteLength(text);
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  results.speed = { encoding: ENCODINGS[0], megabytesPerSecond: Number((bytes / 1e6 / seconds).toFixed(1)) };
  // Each word as it stands in text, after a space, against its glyph there.
  for (const word of WORDS) {
    const glyph = compressText(` ${word} `).trim();
    results.words.push({
      word, glyph,
      tokens: Object.fromEntries(tokenizers.map((t, i) => [ENCODINGS[i], [count(t, ` ${word}`), count(t, ` ${glyph}`)]])),
    });
  }
  const written = figures.record('tokens', results);
  const block = figures.PROGRAMS.tokens.blocks[0];
  process.stdout.write(figures.renderBlock('tokens', block, written) + '\n');
  process.stderr.write(`figures written to ${figures.PROGRAMS.tokens.blocks.map((b) => b.page).join(' and ')}\n`);
}

main();
