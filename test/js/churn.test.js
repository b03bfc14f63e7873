'use strict';
// Worker churn: waves of short-lived workers that load the add-on, call every
// export thousands of times and end (some terminated while calling), each
// agreeing with the main thread, with memory that settles. (Many workers
// entering the module at the same moment: workers.test.js.)
//
// GLYPH_CODEC_STRESS=1 runs the heavy version: 1000 workers in all, and more
// calls in each.

const assert = require('node:assert/strict');
const test = require('node:test');

const { runFixture } = require('./helpers/fixture');

const STRESS = Boolean(process.env.GLYPH_CODEC_STRESS);

test('waves of workers load, call every export thousands of times and end; memory settles', async (t) => {
  const waves = STRESS ? 100 : 20;
  const perWave = 10;
  const iterations = STRESS ? 10000 : 2000;
  const terminateEvery = 7;
  const { expected, after, digests, rss } = await runFixture('churn.js',
    [waves, perWave, iterations, terminateEvery], { nodeArgs: ['--expose-gc'] });
  assert.equal(digests.length, waves * perWave);
  const terminated = digests.filter((digest) => digest === null).length;
  assert.equal(terminated, Math.floor(waves * perWave / terminateEvery));
  for (const digest of digests) {
    if (digest !== null) assert.equal(digest, expected);
  }
  assert.equal(after, expected);

  // Warm-up: the first two waves (allocator arenas, code caches). After it
  // the resident set should stay flat; a leak of even one small string per
  // call would add tens of megabytes here.
  const MB = 1024 * 1024;
  const warm = rss[2];
  const growth = rss[rss.length - 1] - warm;
  t.diagnostic(`RSS after warm-up ${(warm / MB).toFixed(1)} MB, at the end ` +
    `${(rss[rss.length - 1] / MB).toFixed(1)} MB (${waves * perWave} workers, ` +
    `growth ${(growth / MB).toFixed(1)} MB)`);
  assert.ok(growth < 128 * MB, `RSS grew by ${(growth / MB).toFixed(1)} MB after warm-up`);
});
