#!/usr/bin/env node
'use strict';
// The JavaScript suite (npm run test:js, after the builds): node --test on
// every test/js/*.test.js and *.test.mjs, at least three files at a time.
// Many tests wait on child processes, so on a 2-core machine three files at
// once finish sooner than node's default of one (cores - 1); the CHANGELOG
// has the times measured.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const dir = path.join(__dirname, '..', 'test', 'js');
const files = fs.readdirSync(dir).filter((name) => /\.test\.m?js$/.test(name)).sort()
  .map((name) => path.join('test', 'js', name));
const cores = os.availableParallelism ? os.availableParallelism() : os.cpus().length;
const result = spawnSync(process.execPath,
  ['--test', `--test-concurrency=${Math.max(3, cores - 1)}`, ...process.argv.slice(2), ...files],
  { cwd: path.join(__dirname, '..'), stdio: 'inherit' });
if (result.error) throw result.error;
process.exitCode = result.status ?? 1;
