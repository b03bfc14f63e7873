'use strict';
// The type declarations, compiled with --strict against consumer files that
// use them as callers do (CommonJS and ES module side), including uses that
// must not compile (@ts-expect-error). The main entry's consumers compile
// without Node's own types: its declarations must not need them.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const test = require('node:test');

const TYPES = path.join(__dirname, '..', 'types');

const PROJECTS = [
  { entry: 'glyph-codec', config: 'tsconfig.json' },
  { entry: 'glyph-codec/stream', config: 'tsconfig.stream.json' },
  { entry: 'glyph-codec/stats', config: 'tsconfig.stats.json' },
];

for (const { entry, config } of PROJECTS) {
  test(`the declarations of ${entry} compile against consumer files with --strict`, () => {
    const tsc = require.resolve('typescript/bin/tsc');
    const result = spawnSync(process.execPath, [tsc, '-p', path.join(TYPES, config), '--noEmit'],
      { encoding: 'utf8' });
    assert.equal(result.status, 0, result.stdout + result.stderr);
  });
}
