'use strict';
// glyph-codec/wasm from CommonJS: the ES module itself, which every Node.js
// that the package admits can require (require(esm)), so that both module
// systems share one instance and one init().
module.exports = require('./wasm.mjs');
