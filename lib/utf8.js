'use strict';
// UTF-8 checks for byte streams (lib/utf8.mjs, which the browsers' streams
// share), with buffer.isUtf8 as the fast check.

const path = require('node:path');
const { isUtf8 } = require('node:buffer');
const { loadBrowserModule } = require('./browser-module.js');

const shared = loadBrowserModule(path.join(__dirname, 'utf8.mjs'));

const { firstInvalid } = shared;

class Utf8Checker extends shared.Utf8Checker {
  constructor() {
    super(isUtf8);
  }
}

module.exports = { firstInvalid, Utf8Checker };
