'use strict';
// Worker threads: each environment that loads the add-on gets working exports
// of its own, many can load it at the same moment (the first entry into the
// module included), and calls in workers and in the main thread run side by
// side with equal results.
//
// GLYPH_CODEC_STRESS=1 makes the largest race ten times as long.

const assert = require('node:assert/strict');
const path = require('node:path');
const test = require('node:test');
const { Worker } = require('node:worker_threads');

const EXPORTS = require('./fixtures/exports');
const { runFixture } = require('./helpers/fixture');

const STRESS = Boolean(process.env.GLYPH_CODEC_STRESS);

// Workers held at a barrier and the main thread load the add-on at the same
// moment (race.js), then run `iterations` of the workload (about five calls
// each) and compare digests.
const RACES = [
  { workers: 4, iterations: 500 },
  { workers: 16, iterations: 3000 },
  { workers: 32, iterations: STRESS ? 3000 : 300 },
];

for (const { workers, iterations } of RACES) {
  test(`${workers} workers and the main thread load the add-on at the same moment and agree ` +
    `over ${iterations} iterations`, async () => {
    const { mainKeys, mainDigest, reports } = await runFixture('race.js', [workers, iterations]);
    assert.deepEqual(mainKeys, EXPORTS);
    assert.equal(reports.length, workers);
    for (const report of reports) {
      assert.deepEqual(report.keys, EXPORTS);
      assert.deepEqual(report.names, EXPORTS);
      assert.equal(report.digest, mainDigest);
    }
  });
}

test('a worker that loads the add-on after the main thread gets exports of its own', async () => {
  const codec = require('../..');
  const source = `
    const { parentPort } = require('node:worker_threads');
    const codec = require(${JSON.stringify(path.join(__dirname, '..', '..'))});
    parentPort.postMessage({ keys: Object.keys(codec), out: codec.compressText('x the y') });
  `;
  const worker = new Worker(source, { eval: true });
  const [message] = await Promise.all([
    new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); }),
    new Promise((resolve) => worker.once('exit', resolve)),
  ]);
  assert.deepEqual(message, { keys: EXPORTS, out: 'x ⟲ y' });
  assert.equal(codec.compressText('x the y'), 'x ⟲ y');
});
