'use strict';
// glyph-codec/stats: what compression does to the bytes and token counts of
// a text. Real counts need the optional gpt-tokenizer package, which is
// loaded only when a tokenizer other than "estimate" is asked for.
const { compressionStats } = require('../stats.js');
const { TOKENIZERS } = require('../tokenizers.js');

module.exports = { compressionStats, TOKENIZERS };
