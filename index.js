'use strict';
// The package entry: the native add-on's own exports object, unwrapped, so
// that the functions keep their identity and their `name`s. Where the binary
// is looked for: lib/binaries.js.

module.exports = require('./lib/binaries.js').load('codec');
