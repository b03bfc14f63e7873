'use strict';
const { parentPort, workerData } = require('node:worker_threads');
const { corpus, sized } = require('./inputs');

const { size, reps, shared, floor } = workerData;
const fn = floor ? require('./native-addon').floor : require('../..').compressText;
const s = sized(corpus('prose'), size, false);
fn(s);
parentPort.postMessage('ready');
Atomics.wait(shared, 0, 0);
for (let i = 0; i < reps; ++i) fn(s);
parentPort.postMessage('done');
