'use strict';
// glyph-codec/bytes: compression and decompression of bytes and the
// promise-returning calls (lib/bytes-codec.js loads the byte module).
module.exports = require('../bytes-codec.js');
