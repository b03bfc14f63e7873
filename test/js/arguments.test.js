'use strict';
// Arguments as callers pass them: what each kind of non-string value gives,
// caller code that throws while the value is being described, missing and
// extra arguments, and calls with other receivers.

const assert = require('node:assert/strict');
const test = require('node:test');

const codec = require('../..');
const { compressText, decompressText, estimateTokens, getCompressionInfo,
  calculateCompressionRatio } = codec;

const { caught } = require('./helpers/caught');

const TEXT_FUNCTIONS = { compressText, decompressText, estimateTokens };

function refusal(rendering) {
  return `Failed to convert JavaScript value \`${rendering}\` to std::string`;
}

test('every kind of non-string argument is refused with its rendering', () => {
  const cases = [
    [42, 'Number 42 '],
    [-0.5, 'Number -0.5 '],
    [NaN, 'Number NaN '],
    [true, 'Boolean true '],
    [false, 'Boolean false '],
    [undefined, 'Undefined'],
    [null, 'Null'],
    [Symbol('s'), 'Symbol'],
    [10n, 'Unknown'],
    [{}, 'Object {}'],
    [[1, 2], 'Object [1,2]'],
    [new Number(5), 'Object 5'],
    [new String('x'), 'Object "x"'],
    [{ a: 'é', toJSON: undefined }, 'Object {"a":"é"}'],
    [{ toJSON: () => 'custom' }, 'Object "custom"'],
    [function parse() {}, 'function parse(..) '],
    [() => {}, 'function anonymous(..) '],
    [class Shape {}, 'function Shape(..) '],
  ];
  for (const [name, fn] of Object.entries(TEXT_FUNCTIONS)) {
    for (const [value, rendering] of cases) {
      const error = caught(() => fn(value));
      assert.ok(error instanceof Error, `${name}: ${rendering}`);
      assert.equal(error.code, 'StringExpected', `${name}: ${rendering}`);
      assert.equal(error.message, refusal(rendering), `${name}: ${rendering}`);
    }
  }
});

test('a circular object throws the very TypeError of JSON.stringify', () => {
  const circular = {};
  circular.self = circular;
  const fromJson = caught(() => JSON.stringify(circular));
  const error = caught(() => compressText(circular));
  assert.ok(error instanceof TypeError);
  assert.equal(error.message, fromJson.message);
  assert.equal('code' in error, false);
});

test('an Error thrown by toJSON or a "name" getter reaches the caller as it is', () => {
  const thrown = new RangeError('from toJSON');
  assert.equal(caught(() => compressText({ toJSON() { throw thrown; } })), thrown);

  const fromGetter = new Error('from name');
  const fn = function () {};
  Object.defineProperty(fn, 'name', { get() { throw fromGetter; } });
  assert.equal(caught(() => compressText(fn)), fromGetter);
});

test('a primitive thrown while describing becomes a GenericFailure with its string form', () => {
  const withName = (thrown) => {
    const fn = function () {};
    Object.defineProperty(fn, 'name', { get() { throw thrown; } });
    return fn;
  };
  const cases = [
    [{ toJSON() { throw 'boom'; } }, 'boom'],
    [{ toJSON() { throw 42; } }, '42'],
    [{ toJSON() { throw undefined; } }, 'undefined'],
    [{ toJSON() { throw null; } }, 'null'],
    [withName('boom'), 'boom'],
    [withName(7n), '7'],
    // Coercing these throws again; that exception must not stay pending.
    [{ toJSON() { throw Symbol('s'); } }, ''],
    [withName(Symbol('s')), ''],
    [{ toJSON() { throw { toString() { throw new Error('again'); } }; } }, ''],
    // An object that is no Error is described by its string form.
    [{ toJSON() { throw { toString: () => 'plain object' }; } }, 'plain object'],
  ];
  for (const [value, message] of cases) {
    const error = caught(() => compressText(value));
    assert.ok(error instanceof Error, message);
    assert.equal(error.code, 'GenericFailure', message);
    assert.equal(error.message, message);
    assert.equal(compressText('a the b'), 'a ⟲ b');  // nothing left behind
  }
});

test('toJSON returning undefined gives StringExpected with an empty message', () => {
  for (const value of [{ toJSON() {} }, { toJSON: () => undefined }]) {
    const error = caught(() => compressText(value));
    assert.equal(error.code, 'StringExpected');
    assert.equal(error.message, '');
  }
});

test('a function whose name is not a string gives StringExpected with an empty message', () => {
  const fn = function () {};
  Object.defineProperty(fn, 'name', { value: 12 });
  const error = caught(() => compressText(fn));
  assert.equal(error.code, 'StringExpected');
  assert.equal(error.message, '');
});

test('missing arguments are undefined; only the first refused one is reported', () => {
  for (const fn of Object.values(TEXT_FUNCTIONS)) {
    const error = caught(() => fn());
    assert.equal(error.code, 'StringExpected');
    assert.equal(error.message, refusal('Undefined'));
  }
  assert.equal(caught(() => calculateCompressionRatio()).message, refusal('Undefined'));
  assert.equal(caught(() => calculateCompressionRatio('abc')).message, refusal('Undefined'));
  assert.equal(caught(() => calculateCompressionRatio(1, 2)).message, refusal('Number 1 '));
  assert.equal(caught(() => calculateCompressionRatio('abc', 2)).message, refusal('Number 2 '));
  // The second argument is not looked at once the first is refused.
  let described = false;
  const watched = { toJSON() { described = true; return 1; } };
  caught(() => calculateCompressionRatio(null, watched));
  assert.equal(described, false);
});

test('extra arguments are ignored', () => {
  assert.equal(compressText('a the b', 1, {}), 'a ⟲ b');
  assert.equal(decompressText('⟲', Symbol('x')), 'the');
  assert.equal(estimateTokens('abcde', 'more'), 2);
  assert.equal(calculateCompressionRatio('abcd', '', 5), 1);
  assert.deepEqual(getCompressionInfo(1, 2, 3), getCompressionInfo());
});

test('the receiver does not matter: other receivers and detached functions', () => {
  const receivers = [undefined, null, {}, 42, 'str', codec, compressText];
  for (const receiver of receivers) {
    assert.equal(compressText.call(receiver, 'x the y'), 'x ⟲ y');
    assert.equal(decompressText.apply(receiver, ['⟲']), 'the');
    assert.equal(estimateTokens.call(receiver, 'abcde'), 2);
    assert.equal(calculateCompressionRatio.call(receiver, 'abc', 'a'), 0.6666666666666667);
    assert.deepEqual(getCompressionInfo.call(receiver), getCompressionInfo());
  }
  const detached = codec.compressText;
  assert.equal(detached('x the y'), 'x ⟲ y');
  const bound = compressText.bind({ other: true });
  assert.equal(bound('x the y'), 'x ⟲ y');
  assert.equal(caught(() => detached(1)).message, refusal('Number 1 '));
});
