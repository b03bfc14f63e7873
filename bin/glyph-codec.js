#!/usr/bin/env node
'use strict';

// Should the run ever stop short (its work waiting on something that can no
// longer happen, so the event loop empties), it must not pass for success.
let settled = false;
process.on('exit', (code) => {
  if (settled || code !== 0) return;
  process.stderr.write('glyph-codec: internal error: the run stopped before it was done\n');
  process.exitCode = 70;
});

require('../lib/cli.js').main(process.argv.slice(2)).finally(() => { settled = true; }).then(
  (code) => { process.exitCode = code; },
  (err) => {
    process.stderr.write(`glyph-codec: ${err && err.stack ? err.stack : err}\n`);
    process.exitCode = 1;
  },
);
