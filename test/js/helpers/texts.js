'use strict';
// Shared test material: seeded random texts built from the pieces that the
// compression patterns are made of; the words and fixtures themselves come
// from test/corpora.js.

const { WORDS, FIXTURES, fixture } = require('../../corpora.js');

// Small deterministic generator (mulberry32), so failures can be replayed.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const PIECES = [
  ...WORDS, ' ', ' ', ' ', '  ', '\n', '\n\n', '\n\n\n', '.', ',', '(', ')', 'e', 'th', 'x',
  'The', 'a', '\t', '\r\n', '⟲', 'ƒ', 'é', '🙂', 'thexport', 'databaservice', '(withat.',
];

function randomText(random, maxPieces = 16) {
  const n = 1 + Math.floor(random() * maxPieces);
  let s = '';
  for (let i = 0; i < n; i++) s += PIECES[Math.floor(random() * PIECES.length)];
  return s;
}

// Cuts bytes into pieces of 1 to maxPiece bytes, as a reader might hand them.
function splitRandomly(bytes, random, maxPiece) {
  const pieces = [];
  for (let i = 0; i < bytes.length;) {
    const n = 1 + Math.floor(random() * maxPiece);
    pieces.push(bytes.subarray(i, i + n));
    i += n;
  }
  return pieces;
}

// The characters of a string's UTF-8 form, the text the codec sees: each lone
// surrogate becomes U+FFFD.
const utf8Form = (s) => Buffer.from(s, 'utf8').toString('utf8');

module.exports = { WORDS, rng, randomText, splitRandomly, fixture, FIXTURES, utf8Form };
