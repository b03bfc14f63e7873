'use strict';
// Large byte results over the memory of results already collected: each
// result is its own, whoever made the block before and on whichever thread,
// and what waits for reuse stays within its bound and goes back to the
// system once the calls stop.

const assert = require('node:assert/strict');
const test = require('node:test');

const { EMULATED } = require('./fixtures/addons');
const { runFixture } = require('./helpers/fixture');

const run = (...args) => runFixture('result-pool.js', args, { nodeArgs: ['--expose-gc'] });

// Only Linux builds without AddressSanitizer make mappings of their own and
// keep them; elsewhere the results are the allocator's and only their
// correctness is checked. Under an emulator it is the emulator's memory that
// is measured.
const ASAN = /asan/.test(process.env.LD_PRELOAD || '');
const OWN_MAPPINGS = process.platform === 'linux' && !ASAN && !EMULATED;
const NO_RSS = (ASAN && 'ASan keeps freed memory in quarantine, so resident memory says nothing here') ||
  (EMULATED && `resident memory under ${EMULATED} emulation is the emulator's`) ||
  (process.platform !== 'linux' && 'resident memory is read from /proc') || false;

// The pool's bound (node/result_pool.h), and room for the engine's own
// growth over a hundred calls.
const POOLED_MIB = 96;
const SLACK_MIB = 16;

test('results over reused blocks are correct and distinct, and one kept alive stays as it was', async () => {
  const { mismatches, faultsPerPage } = await run('reuse');
  assert.deepEqual(mismatches, []);
  // The call after a collection writes into pages already in place.
  if (OWN_MAPPINGS) assert.ok(faultsPerPage < 0.25, `${faultsPerPage.toFixed(2)} page faults per page of the result`);
});

test('results stay correct while four worker threads and the main thread share the pool', async () => {
  const { mismatches } = await run('workers');
  assert.deepEqual(mismatches, []);
});

test('after a burst of large calls the pool holds at most its bound, and nothing once the calls stop', { skip: NO_RSS },
  async () => {
    // Blocks go back after one to two idle periods of a second.
    const { afterMiB, idleMiB } = await run('burst', 2500);
    assert.ok(afterMiB < POOLED_MIB + SLACK_MIB, `${afterMiB.toFixed(1)} MiB kept after the burst`);
    assert.ok(idleMiB < SLACK_MIB, `${idleMiB.toFixed(1)} MiB kept once idle`);
  });
