'use strict';
// The WebAssembly backend for CommonJS: what require('glyph-codec') falls back
// to when no native binary loads. The module is compiled synchronously (Node.js
// allows that, browsers do not: they use glyph-codec/wasm), and its functions
// come from lib/wasm-codec.mjs, the file that browsers load as it is.

const path = require('node:path');
const { loadBrowserModule } = require('./browser-module.js');

const CODEC_SOURCE = path.join(__dirname, 'wasm-codec.mjs');

let createCodec = null;

// The five functions on a module compiled from `bytes`.
function fromBytes(bytes) {
  createCodec ??= loadBrowserModule(CODEC_SOURCE).createCodec;
  const instance = new WebAssembly.Instance(new WebAssembly.Module(bytes), {});
  return createCodec(instance);
}

module.exports = { fromBytes };
