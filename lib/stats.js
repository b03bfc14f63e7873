'use strict';
// What compression does to a text: its UTF-8 bytes, the bytes / 4 token
// estimate, and, with a tokenizer, the real token counts, before and after.

const { compressText } = require('./text-codec.js');
const { ESTIMATE, loadTokenizer } = require('./tokenizers.js');
const { bytesPerToken } = require('./backend-facts.json');
const { codes } = require('./errors.js');

const UINT32_MAX = 4294967295;

// One token per four bytes, rounded up, as estimateTokens counts.
function estimateFromBytes(bytes) {
  return Math.min(Math.ceil(bytes / bytesPerToken), UINT32_MAX);
}

function percent(before, after) {
  return before === 0 ? 0 : (100 * (after - before)) / before;
}

function tokenizerOption(options) {
  if (options === undefined || options === null) return ESTIMATE;
  if (typeof options !== 'object') throw new codes.ERR_INVALID_ARG_TYPE('options', 'an object', options);
  return options.tokenizer === undefined ? ESTIMATE : options.tokenizer;
}

// The counts that add up over the parts of a text: bytes, and tokens where a
// tokenizer counts them (null for the estimate, which comes from the bytes).
function measure(text, tokenizer) {
  const compressed = compressText(text);
  return {
    bytesBefore: Buffer.byteLength(text),
    bytesAfter: Buffer.byteLength(compressed),
    tokensBefore: tokenizer ? tokenizer.count(text) : null,
    tokensAfter: tokenizer ? tokenizer.count(compressed) : null,
  };
}

function tokenFields(before, after) {
  return {
    tokensBefore: before,
    tokensAfter: after,
    tokensDifference: after - before,
    tokensPercent: percent(before, after),
    tokensSaved: before - after,
  };
}

// The full report from counts of the whole text. The estimate and the ratio
// come from the byte totals, so they equal estimateTokens and
// calculateCompressionRatio of the whole text however it was read.
function summarize(name, counts) {
  const { bytesBefore, bytesAfter, tokensBefore, tokensAfter } = counts;
  const estimatedBefore = estimateFromBytes(bytesBefore);
  const estimatedAfter = estimateFromBytes(bytesAfter);
  const real = tokensBefore !== null;
  return {
    tokenizer: name,
    bytesBefore,
    bytesAfter,
    bytesDifference: bytesAfter - bytesBefore,
    bytesPercent: percent(bytesBefore, bytesAfter),
    estimatedTokensBefore: estimatedBefore,
    estimatedTokensAfter: estimatedAfter,
    estimatedTokensDifference: estimatedAfter - estimatedBefore,
    estimatedTokensPercent: percent(estimatedBefore, estimatedAfter),
    // The chosen tokenizer's counts: the estimate itself under "estimate",
    // so that readers of the earlier report (tokensBefore, tokensAfter,
    // tokensSaved, all bytes / 4) get the same numbers by default.
    ...tokenFields(real ? tokensBefore : estimatedBefore, real ? tokensAfter : estimatedAfter),
    ratio: bytesBefore === 0 ? 0 : 1 - bytesAfter / bytesBefore,
  };
}

// compressionStats(text, { tokenizer }): tokenizer is "estimate" (the
// default: no real count) or an encoding of gpt-tokenizer ("o200k_base",
// "cl100k_base", ...).
function compressionStats(text, options) {
  if (typeof text !== 'string') throw new codes.ERR_INVALID_ARG_TYPE('text', 'a string', text);
  const name = tokenizerOption(options);
  return summarize(name, measure(text, loadTokenizer(name)));
}

const LABEL_WIDTH = 30;

function signed(n, digits) {
  const text = digits === undefined ? n.toLocaleString('en-US') : n.toFixed(digits);
  return n > 0 ? `+${text}` : text;
}

// The report as text: one row per measure, with before, after and the
// difference.
function formatStats(report, file) {
  const rows = [['bytes', 'bytes'], ['estimated tokens (bytes / 4)', 'estimatedTokens']];
  if (report.tokenizer !== ESTIMATE) rows.push([`${report.tokenizer} tokens`, 'tokens']);
  const n = (v) => v.toLocaleString('en-US');
  const width = 2 + Math.max(10, ...rows.map(([, key]) => n(report[`${key}Before`]).length));
  const line = (label, before, after, difference) =>
    `${label.padEnd(LABEL_WIDTH)}${before.padStart(width)}${after.padStart(width)}   ${difference}`;
  const lines = [`${'file'.padEnd(LABEL_WIDTH)}${file}`, line('', 'before', 'after', 'difference')];
  for (const [label, key] of rows) {
    lines.push(line(label, n(report[`${key}Before`]), n(report[`${key}After`]),
      `${signed(report[`${key}Difference`])} (${signed(report[`${key}Percent`], 2)}%)`));
  }
  lines.push(`${'ratio'.padEnd(LABEL_WIDTH)}${report.ratio.toFixed(4)} (${(report.ratio * 100).toFixed(2)}% smaller)`);
  return lines.join('\n') + '\n';
}

module.exports = { compressionStats, measure, summarize, formatStats };
