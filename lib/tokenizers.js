'use strict';
// The token counters that stats can use: "estimate" (one token per four UTF-8
// bytes, what estimateTokens gives) and the BPE encodings of the gpt-tokenizer
// package. That package is an optional peer dependency of 30 MB, so it is
// loaded only when a real count is asked for, and its absence is reported in
// one line that says how to install it.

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

// { name, family, count(text) } for an encoding; null for the estimate.
function loadTokenizer(name) {
  checkTokenizer(name);
  if (name === ESTIMATE) return null;
  let tokenizer = loaded.get(name);
  if (tokenizer) return tokenizer;
  try {
    require.resolve(`${PACKAGE}/package.json`);
  } catch (err) {
    if (err && err.code === 'MODULE_NOT_FOUND') throw new codes.ERR_TOKENIZER_NOT_INSTALLED(name, PACKAGE);
    throw err;
  }
  const encoding = require(`${PACKAGE}/encoding/${name}`);
  tokenizer = Object.freeze({
    name,
    family: ENCODINGS[name],
    count: (text) => encoding.countTokens(text, PLAIN_TEXT),
  });
  loaded.set(name, tokenizer);
  return tokenizer;
}

module.exports = { TOKENIZERS, ESTIMATE, checkTokenizer, loadTokenizer };
