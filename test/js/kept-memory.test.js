'use strict';
// What a thread keeps between calls is bounded: after calls on 75 MB and a
// collection the process is back near where it started (it kept some 216 MiB
// when each kept buffer could grow to 160 MiB).

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const test = require('node:test');

// The sanitizer run preloads ASan, which holds freed memory in quarantine:
// resident memory then says nothing about what the add-on keeps.
// Under an emulator it is the emulator's memory that is measured.
const { EMULATED } = require('./fixtures/addons');
const SKIP = (/asan/.test(process.env.LD_PRELOAD || '') &&
  'ASan keeps freed memory in quarantine, so resident memory says nothing here') ||
  (EMULATED && `resident memory under ${EMULATED} emulation is the emulator's`) || false;

test('after a 75 MB call and a GC, a thread holds less than 16 MiB more than before', { skip: SKIP }, () => {
  const out = execFileSync(process.execPath, ['--expose-gc', path.join(__dirname, 'fixtures', 'kept-memory.js'),
    require.resolve('../..')], { encoding: 'utf8', timeout: 120_000 });
  const { keptMiB } = JSON.parse(out);
  assert.ok(keptMiB < 16, `${keptMiB.toFixed(1)} MiB kept`);
});
