'use strict';
// Where a text may be split so that compressing the parts one after the other
// gives the same bytes as compressing the whole text: the rules and why they
// hold are in lib/cuts.mjs, which the browsers' streams share.

const path = require('node:path');
const { loadBrowserModule } = require('./browser-module.js');

const { isCompressCut, isDecompressCut } = loadBrowserModule(path.join(__dirname, 'cuts.mjs'));

module.exports = { isCompressCut, isDecompressCut };
