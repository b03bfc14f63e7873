'use strict';
// Worker threads: each environment that loads the add-on gets working exports
// of its own, many can load it at the same moment (the first entry into the
// module included), and calls in workers and in the main thread run side by
// side with equal results.

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const path = require('node:path');
const test = require('node:test');
const { Worker } = require('node:worker_threads');

const EXPORTS = require('./fixtures/exports');

function race(workers, iterations) {
  return new Promise((resolve, reject) => {
    execFile(process.execPath, [path.join(__dirname, 'fixtures', 'race.js'), workers, iterations],
      { maxBuffer: 16 * 1024 * 1024 }, (error, stdout, stderr) => {
        if (error) reject(new Error(`${error.message}\n${stderr}`));
        else resolve(JSON.parse(stdout));
      });
  });
}

test('workers and the main thread loading at the same moment all get working exports', async () => {
  const { mainKeys, mainDigest, reports } = await race(4, 500);
  assert.deepEqual(mainKeys, EXPORTS);
  assert.equal(reports.length, 4);
  for (const report of reports) {
    assert.deepEqual(report.keys, EXPORTS);
    assert.deepEqual(report.names, EXPORTS);
    assert.equal(report.digest, mainDigest);
  }
});

test('stress: 16 workers load at once and agree with the main thread over thousands of calls', async () => {
  const workers = 16;
  const iterations = 3000;  // about five calls each
  const { mainDigest, reports } = await race(workers, iterations);
  assert.equal(reports.length, workers);
  for (const report of reports) {
    assert.deepEqual(report.keys, EXPORTS);
    assert.equal(report.digest, mainDigest);
  }
});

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
