'use strict';
// The WebAssembly backend for CommonJS: what require('glyph-codec') falls back
// to when no native binary loads. The module is compiled synchronously (Node.js
// allows that, browsers do not: they use glyph-codec/wasm), and its functions
// come from lib/wasm-codec.mjs, the file that browsers load as it is.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const CODEC_SOURCE = path.join(__dirname, 'wasm-codec.mjs');

// lib/wasm-codec.mjs as CommonJS: it imports nothing and ends with its one
// export, so it runs as a function body that returns that export. Read this
// way rather than with require(), which loads ES modules only from Node.js
// 20.19 and 22.12 on.
function loadCreateCodec() {
  const source = fs.readFileSync(CODEC_SOURCE, 'utf8');
  const body = source.replace(/^export function createCodec\(/m, 'function createCodec(');
  if (body === source) throw new Error(`${CODEC_SOURCE}: createCodec export not found`);
  const factory = vm.compileFunction(`${body}\nreturn createCodec;`, [], { filename: CODEC_SOURCE });
  return factory();
}

let createCodec = null;

// The five functions on a module compiled from `bytes`.
function fromBytes(bytes) {
  createCodec ??= loadCreateCodec();
  const module = new WebAssembly.Module(bytes);
  return createCodec(new WebAssembly.Instance(module, {}), () => new WebAssembly.Instance(module, {}));
}

module.exports = { fromBytes };
