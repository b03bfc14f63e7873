#!/usr/bin/env node
'use strict';
// Compresses a text file (docs/examples/sample.txt unless a path is given), prints
// the compressed text, and reports what that did to its bytes and to the
// bytes / 4 token estimate (no real count: see `glyph-codec stats --tokenizer`).
//
//   node docs/examples/compress.js [file]

const fs = require('node:fs');
const path = require('node:path');
const { compressText, decompressText, estimateTokens, calculateCompressionRatio } = require('../..');

const file = process.argv[2] || path.join(__dirname, 'sample.txt');
const text = fs.readFileSync(file, 'utf8');
const compressed = compressText(text);

process.stdout.write(compressed.endsWith('\n') ? compressed : `${compressed}\n`);
console.log('---');
console.log(`bytes:   ${Buffer.byteLength(text)} -> ${Buffer.byteLength(compressed)}`);
console.log(`estimated tokens (bytes / 4): ${estimateTokens(text)} -> ${estimateTokens(compressed)}`);
console.log(`ratio:   ${calculateCompressionRatio(text, compressed).toFixed(4)} (share of the bytes saved)`);
console.log(`expands back to ${Buffer.byteLength(decompressText(compressed))} bytes`);
