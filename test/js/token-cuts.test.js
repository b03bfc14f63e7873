'use strict';
// The places where stats may split a text for a real token count, checked
// against the tokenizers themselves: a split where the rule allows it never
// changes the count or the pieces, and each kind of split the rule refuses
// can change them.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { compressText } = require('../..');
const { tokenCutRule, statsCutRule } = require('../../lib/token-cuts.js');
const { isCompressCut } = require('../../lib/cuts.js');
const { TOKENIZERS, loadTokenizer } = require('../../lib/tokenizers.js');
const { corpus } = require('../bench/inputs.js');
const { rng, randomText, fixture } = require('./helpers/texts.js');

const ENCODINGS = TOKENIZERS.filter((name) => name !== 'estimate');
// One encoding of each split expression; the others share it.
const BY_FAMILY = { r50k: 'r50k_base', cl100k: 'cl100k_base', o200k: 'o200k_base' };

const bytesOf = (s) => Buffer.from(s, 'utf8');

// The tokenizers' own split expressions (the package's internal module, of
// the pinned version): the pieces are what a cut must keep, whatever the
// vocabulary makes of them.
const splitting = require('gpt-tokenizer/cjs/encodingParams/constants');
const SPLIT = {
  r50k: splitting.R50K_TOKEN_SPLIT_REGEX,
  cl100k: splitting.CL100K_TOKEN_SPLIT_REGEX,
  o200k: splitting.O200K_TOKEN_SPLIT_REGEX,
};
const piecesOf = (family, text) => [...text.matchAll(SPLIT[family])].map((m) => m[0]);

function piecesInParts(family, bytes, cuts) {
  const pieces = [];
  let from = 0;
  for (const at of [...cuts, bytes.length]) {
    pieces.push(...piecesOf(family, bytes.toString('utf8', from, at)));
    from = at;
  }
  return pieces;
}

function safeCuts(bytes, isCut) {
  const cuts = [];
  for (let i = 1; i < bytes.length; i++) if (isCut(bytes[i - 1], bytes[i])) cuts.push(i);
  return cuts;
}

// The count of the parts between the cuts, added up.
function countInParts(tokenizer, bytes, cuts) {
  let sum = 0;
  let from = 0;
  for (const at of [...cuts, bytes.length]) {
    sum += tokenizer.count(bytes.toString('utf8', from, at));
    from = at;
  }
  return sum;
}

// Pieces of every kind the split expressions tell apart: letters of both
// cases, digits, punctuation with the apostrophe and "/", every ASCII white
// space, non-ASCII white space, marks, CJK, glyphs and special tokens.
const PIECES = [
  'the', ' the', 'The', 'ABC', 'don', "'t", "'s", "'", "'LL", 'x', '1', '23', '4567', '.', ',', '/', '//',
  '(', ')', '{', '}', '==', '=>', '...', '!?', '-', '_', ' ', '  ', '   ', '\t', '\n', '\n\n', '\r\n', '\r',
  '\v', '\f', ' \n', '.\t', '\u00a0', '\u3000', '\u2028', '\u0085', '\u0301', '中文', 'Ж', 'é', 'ſ', '🙂',
  '⟲', 'ƒ', '⊕', '<|endoftext|>', 'ing', 'er',
];

function tokenText(random, maxPieces) {
  const n = 1 + Math.floor(random() * maxPieces);
  let s = '';
  for (let i = 0; i < n; i++) s += PIECES[Math.floor(random() * PIECES.length)];
  return s;
}

test('a cut at any allowed position of real prose and code keeps the count', () => {
  const texts = [fixture('prose.txt'), fixture('code.txt'),
    fs.readFileSync(path.join(__dirname, '..', '..', 'docs', 'examples', 'sample.txt'))];
  texts.push(bytesOf(compressText(texts[2].toString())));
  for (const [family, name] of Object.entries(BY_FAMILY)) {
    const tokenizer = loadTokenizer(name);
    const isCut = tokenCutRule(family);
    for (const bytes of texts) {
      const whole = tokenizer.count(bytes.toString());
      const cuts = safeCuts(bytes, isCut);
      assert.ok(cuts.length > bytes.length / 10, `${name}: enough allowed cuts to matter`);
      for (const at of cuts) {
        assert.equal(countInParts(tokenizer, bytes, [at]), whole, `${name}: cut at byte ${at}`);
      }
      assert.equal(countInParts(tokenizer, bytes, cuts), whole, `${name}: every allowed cut together`);
    }
  }
});

test('every allowed cut of the licence texts and npm\'s JavaScript together keeps the count', (t) => {
  let texts;
  try {
    texts = [corpus('prose'), corpus('code')].map((s) => bytesOf(s.slice(0, 1 << 20)));
  } catch (err) {
    t.skip(err.message);
    return;
  }
  for (const [family, name] of Object.entries(BY_FAMILY)) {
    const tokenizer = loadTokenizer(name);
    for (const bytes of texts) {
      const cuts = safeCuts(bytes, tokenCutRule(family));
      assert.equal(countInParts(tokenizer, bytes, cuts), tokenizer.count(bytes.toString()), name);
    }
  }
});

test('random texts of every kind of piece: single and multiple allowed cuts keep the count', () => {
  for (const name of ENCODINGS) {
    const tokenizer = loadTokenizer(name);
    const isCut = tokenCutRule(tokenizer.family);
    const random = rng(0x70c);
    // The representative of each family gets the long run; the encodings
    // that share its expression a shorter one.
    const n = Object.values(BY_FAMILY).includes(name) ? 1500 : 200;
    for (let k = 0; k < n; k++) {
      const text = k % 2 ? tokenText(random, 14) : randomText(random, 14);
      const bytes = bytesOf(text);
      const whole = tokenizer.count(text);
      const cuts = safeCuts(bytes, isCut);
      for (const at of cuts) {
        assert.equal(countInParts(tokenizer, bytes, [at]), whole, `${name}: ${JSON.stringify(text)} at ${at}`);
      }
      const some = cuts.filter(() => random() < 0.5);
      assert.equal(countInParts(tokenizer, bytes, some), whole, `${name}: ${JSON.stringify(text)} at ${some}`);
    }
  }
});

test('random texts of every kind of piece: every allowed cut keeps the pieces of the split', () => {
  const random = rng(0x5917);
  for (let k = 0; k < 20000; k++) {
    const bytes = bytesOf(tokenText(random, 10));
    for (const family of Object.keys(SPLIT)) {
      const whole = piecesOf(family, bytes.toString());
      for (const at of safeCuts(bytes, tokenCutRule(family))) {
        assert.deepEqual(piecesInParts(family, bytes, [at]), whole, `${family}: ${JSON.stringify(bytes.toString())} at ${at}`);
      }
    }
  }
});

test('each kind of refused cut has a text whose count, or at least whose pieces, a cut there would change', () => {
  // [text, text before the cut, families whose count changes]
  const witnesses = [
    ['erƒ', 'e', ['r50k', 'cl100k', 'o200k']],              // letter, letter
    [' 23', ' 2', ['r50k', 'cl100k', 'o200k']],             // digit, digit
    ['x...', 'x.', ['r50k', 'cl100k', 'o200k']],            // punctuation, punctuation
    ['}//', '}', ['cl100k', 'o200k']],                      // punctuation, "/"
    [')/', ')', ['r50k']],
    ["''", "'", ['r50k', 'cl100k', 'o200k']],               // apostrophe, apostrophe
    ['_x', '_', ['cl100k', 'o200k']],                       // punctuation, letter
    ["'té", "'", ['r50k', 'cl100k']],                       // apostrophe, letter
    ["{er's", '{er', ['o200k']],                            // letter, apostrophe
    ['-é', '-', ['o200k']],                                 // ASCII, non-ASCII
    ['==\n', '==', ['cl100k', 'o200k']],                    // punctuation, line feed
    ['_\r\n', '_', ['cl100k', 'o200k']],                    // punctuation, carriage return
    ['a the', 'a ', ['r50k', 'cl100k', 'o200k']],           // space, letter
    ['  1', '  ', ['cl100k', 'o200k']],                     // space, digit
    ['  ,', '  ', ['r50k']],                                // space, punctuation
    ['_  ', '_ ', ['o200k']],                               // space, space
    ['\tx(', '\t', ['cl100k', 'o200k']],                    // tab, letter
    ['\t\t ', '\t\t', ['cl100k', 'o200k']],                 // tab, space
    ['\n\n', '\n', ['r50k', 'cl100k', 'o200k']],            // line feed, line feed
    ['\n \n', '\n', ['cl100k', 'o200k']],                   // line feed, space
    ['\n\nx', '\n\n', ['r50k']],                            // line feed, letter (r50k)
    [',\n/', ',\n', ['o200k']],                             // line feed, "/"
    ['\r\r\n', '\r', ['cl100k']],                           // carriage return, carriage return
    ['\u00a0\u00a0', '\u00a0', ['r50k', 'cl100k', 'o200k']], // non-ASCII white space
    [',中文', ',中', ['o200k']],                             // non-ASCII, non-ASCII
    ['\u0301{x', '\u0301', ['cl100k']],                     // non-ASCII, punctuation
  ];
  for (const [text, left, changed] of witnesses) {
    const bytes = bytesOf(text);
    const at = Buffer.byteLength(left);
    for (const [family, name] of Object.entries(BY_FAMILY)) {
      const what = `${JSON.stringify(text)} after ${JSON.stringify(left)}, ${name}`;
      if (!changed.includes(family)) continue;
      assert.equal(tokenCutRule(family)(bytes[at - 1], bytes[at]), false, what);
      const tokenizer = loadTokenizer(name);
      assert.notEqual(countInParts(tokenizer, bytes, [at]), tokenizer.count(text), what);
    }
  }
  // White space other than ASCII after a line feed: the pieces change, but
  // these vocabularies encode both forms in as many tokens, except for U+3000
  // in o200k.
  for (const space of ['\u0085', '\u00a0', '\u1680', '\u2003', '\u2028', '\u3000']) {
    const text = `\n${space}\n`;
    const bytes = bytesOf(text);
    for (const family of ['cl100k', 'o200k']) {
      assert.equal(tokenCutRule(family)(bytes[0], bytes[1]), false, `${JSON.stringify(text)}, ${family}`);
      assert.notDeepEqual(piecesInParts(family, bytes, [1]), piecesOf(family, text), `${JSON.stringify(text)}, ${family}`);
    }
  }
  const o200k = loadTokenizer('o200k_base');
  const text = '\n\n\u3000\nx';
  assert.notEqual(countInParts(o200k, bytesOf(text), [2]), o200k.count(text));
  // Inside a character: the parts are no longer text.
  const glyph = bytesOf('⟲');
  for (const family of Object.keys(BY_FAMILY)) assert.equal(tokenCutRule(family)(glyph[0], glyph[1]), false);
});

test('stats cuts keep the compression and the counts before and after it', () => {
  const random = rng(0xc0de);
  const texts = [fixture('prose.txt').toString(), fixture('code.txt').toString()];
  for (let k = 0; k < 1500; k++) texts.push(k % 2 ? tokenText(random, 14) : randomText(random, 14));
  for (const [family, name] of Object.entries(BY_FAMILY)) {
    const tokenizer = loadTokenizer(name);
    const isCut = statsCutRule(family);
    for (const text of texts) {
      const bytes = bytesOf(text);
      const compressed = compressText(text);
      const [before, after] = [tokenizer.count(text), tokenizer.count(compressed)];
      for (const at of safeCuts(bytes, isCut)) {
        const [left, right] = [bytes.toString('utf8', 0, at), bytes.toString('utf8', at)];
        const what = `${name}: ${JSON.stringify(text)} at ${at}`;
        assert.equal(compressText(left) + compressText(right), compressed, what);
        assert.equal(tokenizer.count(left) + tokenizer.count(right), before, what);
        assert.equal(tokenizer.count(compressText(left)) + tokenizer.count(compressText(right)), after, what);
      }
    }
  }
  // A cut that keeps both on its own can still change the count of the
  // compressed text: a word at the end of "(word" becomes a glyph, which
  // joins the punctuation after it.
  for (const [text, left, name] of [['(return;x', '(return', 'cl100k_base'], ['(and;x', '(and', 'o200k_base']]) {
    const bytes = bytesOf(text);
    const at = left.length;
    const tokenizer = loadTokenizer(name);
    assert.equal(tokenCutRule(tokenizer.family)(bytes[at - 1], bytes[at]), true);
    assert.equal(isCompressCut(bytes[at - 1], bytes[at]), true);
    assert.equal(statsCutRule(tokenizer.family)(bytes[at - 1], bytes[at]), false);
    assert.notEqual(tokenizer.count(compressText(left)) + tokenizer.count(compressText(text.slice(at))),
      tokenizer.count(compressText(text)), `${JSON.stringify(text)}, ${name}`);
  }
});
