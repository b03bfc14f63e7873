'use strict';
// Huge and hostile inputs: results at and past the engine's string limit
// (each in a child process of its own, at most about 3 GB each), and the
// refusal message of very large and very deep objects.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const test = require('node:test');

const { compressText, decompressText } = require('../..');
const { caught } = require('./helpers/caught');
const { runFixture } = require('./helpers/fixture');
const { WASM } = require('./fixtures/addons');

const { MAX_STRING: MAX, ONE_BYTE_UNITS, TWO_BYTE_REPEATS } = require('./helpers/limits');

const huge = (which, backend = 'native') =>
  runFixture('huge.js', [which, backend], { maxBuffer: 1 << 20 });

// The tests of this file run one after another, so only one of these
// children is alive at a time: together they would need several gigabytes.
test('a result at the string limit is made whole; one unit more is a clear Error', async () => {
  const at = await huge('atLimit');
  assert.equal(at.length, MAX);
  assert.deepEqual(at.slices, ['functionfunction', 'functionfunction', 'functionfunction',
    'functionfunction']);
  assert.equal(at.after, 'a ⟲ b');

  for (const which of ['overLimit', 'farOverLimit']) {
    const { threw, after } = await huge(which);
    assert.ok(threw, `${which}: no error, and no string of that length can exist`);
    assert.equal(threw.isError, true, which);
    assert.equal(threw.name, 'Error', which);
    // As the README's table of errors gives it.
    assert.equal(threw.code, 'GenericFailure', which);
    assert.equal(threw.message, 'Failed to convert std::string to a JavaScript string', which);
    assert.equal(after, 'a ⟲ b', which);
  }
});

// The slices huge.js reports, for a result that repeats `period`.
function periodicSlices(period, length) {
  return [0, 1 << 20, Math.floor(length / 16) * 8, length - 16].map((i) => {
    const k = i % period.length;
    return period.repeat(Math.ceil(32 / period.length) + 1).slice(k, k + 16);
  });
}

test('results inside the limit whose UTF-8 form is not come back whole', async () => {
  // The engine limits a string's length in characters, but the length of
  // the UTF-8 it is made from in bytes.
  // Latin-1 and UTF-16 results; GLYPH_CODEC_STRESS=1 runs each through both
  // exports.
  const cases = [
    ['oneByteCompress', 'é', ONE_BYTE_UNITS],
    ['twoByteDecompress', '🙂 the ', 7 * TWO_BYTE_REPEATS],
  ];
  if (process.env.GLYPH_CODEC_STRESS) {
    cases.push(['oneByteDecompress', 'é', ONE_BYTE_UNITS],
      ['twoByteCompress', '🙂 ⟲ ', 5 * TWO_BYTE_REPEATS]);
  }
  for (const [which, period, length] of cases) {
    const outcome = await huge(which);
    assert.equal(outcome.threw, undefined, `${which}: ${JSON.stringify(outcome.threw)}`);
    assert.equal(outcome.length, length, which);
    assert.deepEqual(outcome.slices, periodicSlices(period, length), which);
  }
});

test('a refusal message longer than a string can be still throws', async () => {
  const { threw, returned } = await huge('renderingOverLimit');
  assert.equal(returned, undefined, 'the call returned instead of throwing');
  assert.equal(threw.isError, true);
  assert.equal(threw.code, 'StringExpected');
  assert.ok(threw.message.startsWith('Failed to convert JavaScript value `Object "xxxx'));
});
test('the WebAssembly backend makes and refuses the same results at the limit', {
  skip: fs.existsSync(WASM) ? false : `${WASM} is not built (npm run build:wasm)`,
}, async () => {
  for (const which of ['atLimit', 'overLimit', 'farOverLimit']) {
    const [native, wasm] = [await huge(which), await huge(which, 'wasm')];
    assert.deepEqual(wasm, native, which);
  }
});

test('the refusal message of a 10 MB array renders it whole', (t) => {
  const array = new Array(5 * 1024 * 1024).fill(0);
  const started = process.hrtime.bigint();
  const error = caught(() => compressText(array));
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  const json = JSON.stringify(array);
  t.diagnostic(`refusing a ${(json.length / 1e6).toFixed(1)} MB array took ${ms.toFixed(0)} ms`);
  assert.equal(error.code, 'StringExpected');
  assert.equal(error.message,
    `Failed to convert JavaScript value \`Object ${json}\` to std::string`);
  assert.equal(decompressText('⟲'), 'the');
});

test('deeply nested objects: the very RangeError of JSON.stringify, and nothing left over', () => {
  let object = {};
  let array = [];
  for (let i = 0; i < 200000; i++) {
    object = { next: object };
    array = [array];
  }
  for (const deep of [object, array]) {
    const fromJson = caught(() => JSON.stringify(deep));
    assert.ok(fromJson instanceof RangeError);
    const error = caught(() => compressText(deep));
    assert.ok(error instanceof RangeError);
    assert.equal(error.message, fromJson.message);
    assert.equal('code' in error, false);
    assert.equal(compressText('a the b'), 'a ⟲ b');
  }
});
