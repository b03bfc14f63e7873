'use strict';
// glyph-codec: the five text functions, on the native add-on or, where no
// native binary loads, on the WebAssembly build (lib/text-codec.js loads it).
module.exports = require('../text-codec.js');
