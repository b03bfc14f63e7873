#!/usr/bin/env node
'use strict';

require('../lib/cli.js').main(process.argv.slice(2)).then(
  (code) => { process.exitCode = code; },
  (err) => {
    // One line, as for every error of the command; the stack with --verbose.
    const verbose = process.argv.includes('--verbose');
    const message = err && err.message !== undefined ? String(err.message).split('\n')[0] : String(err);
    process.stderr.write(`glyph-codec: ${message}\n${verbose && err && err.stack ? `${err.stack}\n` : ''}`);
    process.exitCode = 1;
  },
);
