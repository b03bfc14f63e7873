'use strict';
// Where a text may be split so that counting the tokens of the parts and
// adding them up gives the count of the whole text.
//
// A BPE tokenizer first splits the text into pieces with one regular
// expression, matched again and again from left to right, and then encodes
// each piece on its own. So a split leaves the count as it is when it falls on
// a piece boundary of the whole text, and when the left part, which now ends
// there, is split into the same pieces as before. The expression has no
// look-behind, so the right part is split as before once the boundary is
// there.
//
// The three expressions of the tokenizers offered here (r50k, cl100k, o200k
// families) build their pieces like this (L letters, N digits, P anything
// else that is not white space):
//   r50k:   's 't 're 've 'm 'll 'd,  " "?L+,  " "?N+,  " "?P+,  white space runs
//   cl100k: 's ... (any case),  [^\r\n L N]?L+,  N{1,3},  " "?P+[\r\n]*,
//           white space runs (\s+$, \s*[\r\n], \s+(?!\S), \s)
//   o200k:  [^\r\n L N]?Upper*Lower+('s ...)?,  N{1,3},  " "?P+[\r\n/]*,
//           white space runs (\s*[\r\n]+, \s+(?!\S), \s+)
// Outside the pieces that are all white space, white space stands in a piece
// only as its first character (a space, or in cl100k and o200k any white
// space but \r and \n), or as the \r and \n that cl100k's and o200k's
// punctuation pieces take in after them. A piece never holds a letter next to a digit, a digit next to
// anything but a digit, or a letter before punctuation other than the
// apostrophe of o200k's "'s". So a boundary always lies
//   - between any ASCII character that is not white space and a space, tab,
//     vertical tab or form feed,
//   - between a letter or digit and a line feed or carriage return,
//   - between a letter and a digit, either way round,
//   - between a letter and punctuation other than the apostrophe,
//   - between a digit and punctuation, either way round.
// In each of these the left part ends in a character that is not white space,
// so none of the end-of-text tests ($, (?!\S)) can match differently there,
// and every piece that looked at the next character for more of itself stops
// there as it stopped before: the left part keeps its pieces.
//
// cl100k and o200k never let a line feed start a piece that goes on past it
// into something that is not white space (their optional leading character
// excludes \r and \n), except that o200k's punctuation pieces take a "/"
// after their line feeds. A run of white space ending in a line feed before
// anything else becomes one piece whether the text goes on or ends there. So
// for them a boundary also lies between a line feed and any character that is
// not white space, other than "/". r50k splits such a run into "  " and "\n"
// when the text goes on, and keeps it whole at the end, so it gets no such
// cut. Seen byte by byte: an ASCII character is its own class; a non-ASCII
// character is not white space when its first byte is none of C2, E1, E2, E3
// (U+0085, U+00A0, U+1680, U+2000-U+205F, U+3000 start with those).
//
// test/js/token-cuts.test.js checks every cut the rule allows against the real
// counts and the split itself, and shows for each kind of cut it refuses a
// text whose count, or at least whose pieces, the cut would change.

const { isCompressCut } = require('./cuts.js');

const SPACE = 0x20;
const TAB = 0x09;
const LINE_FEED = 0x0a;
const VERTICAL_TAB = 0x0b;
const FORM_FEED = 0x0c;
const CARRIAGE_RETURN = 0x0d;
const APOSTROPHE = 0x27;
const SLASH = 0x2f;

const isLetter = (b) => (b >= 0x41 && b <= 0x5a) || (b >= 0x61 && b <= 0x7a);
const isDigit = (b) => b >= 0x30 && b <= 0x39;
const isVisible = (b) => b > SPACE && b < 0x7f;
const isPunctuation = (b) => isVisible(b) && !isLetter(b) && !isDigit(b);

// A first byte of a character that is not white space, other than ASCII.
const isNonSpaceLead = (b) => (b >= 0xc3 && b <= 0xe0) || (b >= 0xe4 && b <= 0xf4);

function isCommonCut(x, y) {
  // Before white space that no punctuation piece takes in.
  if (y === SPACE || y === TAB || y === VERTICAL_TAB || y === FORM_FEED) return isVisible(x);
  if (y === LINE_FEED || y === CARRIAGE_RETURN) return isLetter(x) || isDigit(x);
  if (isLetter(x)) return isDigit(y) || (isPunctuation(y) && y !== APOSTROPHE);
  if (isDigit(x)) return isLetter(y) || isPunctuation(y);
  if (isPunctuation(x)) return isDigit(y);
  return false;
}

function isLineCut(x, y) {
  return x === LINE_FEED && ((isVisible(y) && y !== SLASH) || isNonSpaceLead(y));
}

const RULES = {
  r50k: isCommonCut,
  cl100k: (x, y) => isCommonCut(x, y) || isLineCut(x, y),
  o200k: (x, y) => isCommonCut(x, y) || isLineCut(x, y),
};

// The cut rule of a family of split expressions.
function tokenCutRule(family) {
  const rule = RULES[family];
  if (!rule) throw new RangeError(`no cut rule for the split family '${family}'`);
  return rule;
}

const isLower = (b) => b >= 0x61 && b <= 0x7a;

// Where stats may cut a text that it both compresses and counts: compression
// of the parts must give the compressed whole, and the counts must add up
// both before and after compression. The counts after compression are those
// of the compressed parts, so the rule must also hold where they meet.
// Next to a cut, compression changes only lower-case letters (a word at the
// end of "(word", or at the start of "word." "word," "word)"); a run of
// spaces or line feeds that it thins keeps its first and last byte. So with
// neither byte a lower-case letter the compressed parts meet at the same two
// bytes, and the token rule holds there as well.
function statsCutRule(family) {
  const isTokenCut = tokenCutRule(family);
  return (x, y) => !isLower(x) && !isLower(y) && isCompressCut(x, y) && isTokenCut(x, y);
}

module.exports = { tokenCutRule, statsCutRule };
