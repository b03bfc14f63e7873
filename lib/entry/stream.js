'use strict';
// glyph-codec/stream: streaming compression and decompression in bounded
// memory, byte for byte equal to the whole-text functions.
module.exports = require('../codec-stream.js');
