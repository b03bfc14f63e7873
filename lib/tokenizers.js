'use strict';
// The token counters that stats can use: "estimate" (one token per four UTF-8
// bytes, what estimateTokens gives) and the BPE encodings of the gpt-tokenizer
// package. That package is an optional peer dependency of 30 MB, so it is
// loaded only when a real count is asked for, and its absence is reported in
// one line that says how to install it. Versions 3 and 4 are taken; 4 gives
// exact counts, and with 3 the command says so in one line (countsNote).

const { codes } = require('./errors.js');

const PACKAGE = 'gpt-tokenizer';
const ESTIMATE = 'estimate';

// Encoding -> the family of its pre-split expression (lib/token-cuts.js).
const ENCODINGS = {
  o200k_base: 'o200k',
  o200k_harmony: 'o200k',
  cl100k_base: 'cl100k',
  p50k_base: 'r50k',
  p50k_edit: 'r50k',
  r50k_base: 'r50k',
  gpt2: 'r50k',
};

const TOKENIZERS = Object.freeze([ESTIMATE, ...Object.keys(ENCODINGS)]);

// Checks a tokenizer name without loading anything.
function checkTokenizer(name) {
  if (typeof name !== 'string' || !TOKENIZERS.includes(name)) {
    throw new codes.ERR_UNKNOWN_TOKENIZER(name, TOKENIZERS);
  }
  return name;
}

// Special tokens such as "<|endoftext|>" in the text are counted as the plain
// text they are: the package's default would refuse such a text, and one
// special token each would undercount text that merely quotes them.
const PLAIN_TEXT = Object.freeze({ disallowedSpecial: new Set() });

const loaded = new Map();

// The installed package's version, or null when it is not installed.
let installed;
function installedVersion() {
  if (installed === undefined) {
    try {
      installed = require(`${PACKAGE}/package.json`).version;
    } catch (err) {
      if (!err || err.code !== 'MODULE_NOT_FOUND') throw err;
      installed = null;
    }
  }
  return installed;
}

// The package versions whose counts are exact (the peer range also takes 3,
// whose o200k split differs before 3.4 and which lacks some encodings).
const EXACT_MAJOR = 4;

function majorOf(version) {
  return Number(/^(\d+)/.exec(version)?.[1]);
}

// One line to show beside real counts when the installed gpt-tokenizer does
// not give exact ones, else null.
function countsNote(name) {
  if (name === ESTIMATE) return null;
  const version = installedVersion();
  if (version === null || majorOf(version) >= EXACT_MAJOR) return null;
  return `${PACKAGE} ${version} is installed, whose counts can differ from the exact ones of ` +
    `${PACKAGE} ${EXACT_MAJOR} (npm install ${PACKAGE}@${EXACT_MAJOR})`;
}

// { name, family, count(text) } for an encoding; null for the estimate.
function loadTokenizer(name) {
  checkTokenizer(name);
  if (name === ESTIMATE) return null;
  let tokenizer = loaded.get(name);
  if (tokenizer) return tokenizer;
  const version = installedVersion();
  if (version === null) throw new codes.ERR_TOKENIZER_NOT_INSTALLED(name, PACKAGE);
  let encoding;
  try {
    encoding = require(`${PACKAGE}/encoding/${name}`);
  } catch (err) {
    // Older releases lack some encodings (gpt2 before 4, o200k_harmony before 3.4).
    if (!err || err.code !== 'MODULE_NOT_FOUND') throw err;
    throw new codes.ERR_TOKENIZER_TOO_OLD(name, PACKAGE, version, EXACT_MAJOR);
  }
  tokenizer = Object.freeze({
    name,
    family: ENCODINGS[name],
    count: (text) => encoding.countTokens(text, PLAIN_TEXT),
  });
  loaded.set(name, tokenizer);
  return tokenizer;
}

module.exports = { TOKENIZERS, ESTIMATE, checkTokenizer, loadTokenizer, countsNote };
