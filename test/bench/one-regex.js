'use strict';
// The JavaScript a user would actually write: one regular expression of the
// 22 words with a Map lookup in the replace callback, and one of the glyphs
// for the way back. It ignores the five contexts and the whitespace rules, so
// it does less than the codec (its results differ); the bench times it as
// the peer the native add-on has to beat.
const { TABLE } = require('../reference/replace-all');

const GLYPH_OF = new Map();
for (const [word, glyph] of TABLE) if (!GLYPH_OF.has(word)) GLYPH_OF.set(word, glyph);
const WORD_OF = new Map(TABLE.map(([word, glyph]) => [glyph, word]));

const WORDS = new RegExp(`\\b(?:${[...GLYPH_OF.keys()].join('|')})\\b`, 'g');
const GLYPHS = new RegExp(`[${[...WORD_OF.keys()].join('')}]`, 'g');

const compress = (text) => text.replace(WORDS, (word) => GLYPH_OF.get(word));
const decompress = (text) => text.replace(GLYPHS, (glyph) => WORD_OF.get(glyph));

module.exports = { compress, decompress };
