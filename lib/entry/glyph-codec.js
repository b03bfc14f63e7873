#!/usr/bin/env node
'use strict';

// `glyph-codec build` compiles the native add-ons; it never returns.
if (process.argv[2] === 'build') require('../cli/build.js').run(process.argv.slice(3));

// A larger thread pool than Node's default of four, unless the user chose
// one: the codec of a large FILE runs on it, a block per thread, beside the
// reads and the writes. Read by libuv when the pool first starts, which is
// later than this line.
if (process.env.UV_THREADPOOL_SIZE === undefined) {
  const cores = require('node:os').availableParallelism();
  process.env.UV_THREADPOOL_SIZE = String(Math.max(4, Math.min(6, cores)));
}

// Should the run ever stop short (its work waiting on something that can no
// longer happen, so the event loop empties), it must not pass for success.
let settled = false;
process.on('exit', (code) => {
  if (settled || code !== 0) return;
  process.stderr.write('glyph-codec: internal error: the run stopped before it was done\n');
  process.exitCode = 70;
});

require('../cli/main.js').main(process.argv.slice(2)).finally(() => { settled = true; }).then(
  (code) => { process.exitCode = code; },
  (err) => {
    // One line, as for every error of the command; the stack with --verbose.
    const { escapeControls } = require('../cli/display.js');
    const verbose = process.argv.includes('--verbose');
    const message = err && err.message !== undefined ? String(err.message).split('\n')[0] : String(err);
    const stack = verbose && err && err.stack ? `${String(err.stack).split('\n').map(escapeControls).join('\n')}\n` : '';
    process.stderr.write(`glyph-codec: ${escapeControls(message)}\n${stack}`);
    process.exitCode = 1;
  },
);
