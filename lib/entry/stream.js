'use strict';
// glyph-codec/stream: streaming compression and decompression in bounded
// memory, byte for byte equal to the whole-text functions: Node.js Transform
// streams, and the WHATWG TransformStreams of the browser entry on the
// native byte functions.
const { isUtf8 } = require('node:buffer');
const path = require('node:path');
const { loadBrowserModule } = require('../browser-module.js');
const bytes = require('../bytes-codec.js');
const { createCompressStream, createDecompressStream } = require('../codec-stream.js');

const { createWebStreams } = loadBrowserModule(path.join(__dirname, '..', 'web-stream.mjs'));
const { GlyphCompressionStream, GlyphDecompressionStream } = createWebStreams(() => bytes, { isUtf8 });

module.exports = { createCompressStream, createDecompressStream, GlyphCompressionStream, GlyphDecompressionStream };
