'use strict';
// Host refusals, against the real Node: the fault-injection build of the
// add-on (npm run build:faults) refuses the Nth call of one Node-API function
// with a chosen status, and a child process per case shows what JavaScript
// then sees.

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const path = require('node:path');
const test = require('node:test');

const FIXTURE = path.join(__dirname, 'fixtures', 'refusal.js');
const { FAULTS_ADDON: BINARY } = require('./fixtures/addons');
const EXPORTS = require('./fixtures/exports');

// Runs the fixture under a fault plan; resolves to its report, plus the host
// call trace (standard error) and how the process ended.
function inject(plan, expressions, { trace = false } = {}) {
  const env = { ...process.env, GLYPH_CODEC_FAULT: plan };
  if (trace) env.GLYPH_CODEC_FAULT_TRACE = '1';
  else delete env.GLYPH_CODEC_FAULT_TRACE;
  return new Promise((resolve) => {
    // No core files from the cases that abort on purpose.
    const command = `ulimit -c 0; exec "$0" "$@"`;
    execFile('/bin/sh', ['-c', command, process.execPath, FIXTURE, ...expressions], { env },
      (error, stdout, stderr) => {
        let report = null;
        try { report = JSON.parse(stdout); } catch { /* the process died */ }
        resolve({ report, stderr, signal: error ? error.signal : null,
          status: error ? error.code : 0 });
      });
  });
}

function error(code, message) {
  return { threw: { isError: true, name: 'Error', hasCode: true, code, message } };
}

test('the fault-injection build exists', () => {
  assert.ok(require('node:fs').existsSync(BINARY), `${BINARY}: run npm run build:faults`);
});

test('the third function object refused: the entry goes on, and loading throws the first error', async () => {
  const { report, stderr } = await inject('napi_create_function:3:9', [], { trace: true });
  assert.deepEqual(report.load, { isError: true, name: 'Error', hasCode: true,
    code: 'GenericFailure', message: 'Failed to register function `estimate_tokens`' });
  // The creators of the fourth and fifth exports were still called; with an
  // exception pending the host refuses them, and their errors are dropped.
  assert.match(stderr, /napi_create_function #4 /);
  assert.match(stderr, /napi_create_function #5 /);
  assert.deepEqual(report.keys, ['compressText', 'decompressText']);

  // The same through require(): it throws that error.
  const viaRequire = await inject('napi_create_function:3:9', ['--require']);
  assert.deepEqual(viaRequire.report.load, report.load);
});

test('later registration failures are dropped in favour of the first', async () => {
  const { report } = await inject('napi_create_function:3:23,napi_create_function:4:2,' +
    'napi_create_function:5:1', []);
  assert.equal(report.load.code, 'Unknown');
  assert.equal(report.load.message, 'Failed to register function `estimate_tokens`');
});

test('a refused property is reported with the export name', async () => {
  const cases = [
    ['napi_set_named_property:1:2', 'ObjectExpected', 'compressText', []],
    ['napi_set_named_property:2:9', 'GenericFailure', 'decompressText', ['compressText']],
    ['napi_set_named_property:5:1', 'InvalidArg', 'calculateCompressionRatio', EXPORTS.slice(0, 4)],
  ];
  await Promise.all(cases.map(async ([plan, code, name, keys]) => {
    const { report } = await inject(plan, []);
    assert.equal(report.load.code, code, plan);
    assert.equal(report.load.message, `Failed to register export \`${name}\``, plan);
    assert.deepEqual(report.keys, keys, plan);
  }));
});

test('a PendingException status from the host throws nothing', async () => {
  const { report } = await inject('napi_create_function:2:10,napi_create_string_utf16:1:10',
    ['codec.compressText("a the b")', 'codec.compressText("a the b")']);
  assert.equal(report.load, null);
  assert.deepEqual(report.keys, EXPORTS.filter((key) => key !== 'decompressText'));
  assert.deepEqual(report.outcomes, [{ value: '<undefined>' }, { value: 'a ⟲ b' }]);
});

test('every host status reaches JavaScript under its name; 23 and above are "Unknown"', async () => {
  const names = [
    [1, 'InvalidArg'], [2, 'ObjectExpected'], [3, 'StringExpected'], [4, 'NameExpected'],
    [5, 'FunctionExpected'], [6, 'NumberExpected'], [7, 'BooleanExpected'],
    [8, 'ArrayExpected'], [9, 'GenericFailure'], [11, 'Cancelled'],
    [12, 'EscapeCalledTwice'], [13, 'HandleScopeMismatch'], [14, 'CallbackScopeMismatch'],
    [15, 'QueueFull'], [16, 'Closing'], [17, 'BigintExpected'], [18, 'DateExpected'],
    [19, 'ArrayBufferExpected'], [20, 'DetachableArraybufferExpected'],
    [21, 'WouldDeadlock'], [22, 'NoExternalBuffersAllowed'], [23, 'Unknown'],
    [1024, 'Unknown'], [4294967295, 'Unknown'],
  ];
  // One refused napi_create_uint32 per estimateTokens call.
  const plan = names.map(([status], i) => `napi_create_uint32:${i + 1}:${status}`).join(',');
  const { report } = await inject(plan, names.map(() => 'codec.estimateTokens("abcde")'));
  assert.deepEqual(report.outcomes,
    names.map(([, code]) => error(code, 'Failed to convert uint32_t to a JavaScript number')));
});

test('a result that cannot be converted', async () => {
  // compressText makes its result from UTF-16; decompressText from Latin-1
  // when every character fits, else from UTF-16.
  const { report } = await inject(
    'napi_create_string_utf16:1:9,napi_create_string_latin1:1:1,napi_create_string_utf16:2:9,' +
    'napi_create_uint32:1:9,napi_create_double:1:9',
    ['codec.compressText("a the b")', 'codec.decompressText("⟲")', 'codec.decompressText("€⟲")',
      'codec.estimateTokens("abc")', 'codec.calculateCompressionRatio("abc", "a")',
      'codec.compressText("a the b")']);
  assert.deepEqual(report.outcomes, [
    error('GenericFailure', 'Failed to convert std::string to a JavaScript string'),
    error('InvalidArg', 'Failed to convert std::string to a JavaScript string'),
    error('GenericFailure', 'Failed to convert std::string to a JavaScript string'),
    error('GenericFailure', 'Failed to convert uint32_t to a JavaScript number'),
    error('GenericFailure', 'Failed to convert double to a JavaScript number'),
    { value: 'a ⟲ b' },
  ]);
});

test('each step of building the getCompressionInfo object', async () => {
  // Registration makes napi_set_named_property calls 1 to 5.
  const cases = [
    ['napi_create_object:1:9', ''],
    ['napi_create_string_utf8:1:9', 'Failed to convert std::string to a JavaScript string'],
    ['napi_set_named_property:6:9', 'Failed to set property with field `version`'],
    ['napi_create_string_utf8:2:9', 'Failed to convert std::string to a JavaScript string'],
    ['napi_set_named_property:7:9', 'Failed to set property with field `backend`'],
    ['napi_create_array_with_length:1:9', 'Failed to create napi Array'],
    ['napi_create_string_utf8:4:9', 'Failed to convert std::string to a JavaScript string'],
    ['napi_set_element:2:9', 'Failed to set element with index `1`'],
    ['napi_set_element:3:9', 'Failed to set element with index `2`'],
    ['napi_set_named_property:8:9', 'Failed to set property with field `capabilities`'],
  ];
  await Promise.all(cases.map(async ([plan, message]) => {
    const { report } = await inject(plan, ['codec.getCompressionInfo()', 'codec.getCompressionInfo()']);
    assert.deepEqual(report.outcomes[0], error('GenericFailure', message), plan);
    assert.deepEqual(report.outcomes[1].value.capabilities.length, 3, plan);
  }));
});

test('each value is converted just before it is stored', async () => {
  const { stderr } = await inject('', ['codec.getCompressionInfo()'], { trace: true });
  const calls = stderr.split('\n')
    .filter((line) => line.startsWith('host '))
    .map((line) => line.split(' ')[1]);
  assert.deepEqual(calls.slice(calls.indexOf('napi_create_object')), [
    'napi_create_object',
    'napi_create_string_utf8', 'napi_set_named_property',
    'napi_create_string_utf8', 'napi_set_named_property',
    'napi_create_array_with_length',
    'napi_create_string_utf8', 'napi_set_element',
    'napi_create_string_utf8', 'napi_set_element',
    'napi_create_string_utf8', 'napi_set_element',
    'napi_set_named_property',
  ]);
});

test('napi_get_cb_info refused; getCompressionInfo never fetches its arguments', async () => {
  const { report } = await inject('napi_get_cb_info:1:9,napi_get_cb_info:2:5',
    ['codec.getCompressionInfo(1, 2).version', 'codec.compressText("x")',
      'codec.calculateCompressionRatio("a", "b")', 'codec.decompressText("⟲")']);
  assert.deepEqual(report.outcomes, [
    { value: '1.0.0' },
    error('GenericFailure', 'Failed to initialize napi function call.'),
    error('FunctionExpected', 'Failed to initialize napi function call.'),
    { value: 'the' },
  ]);
});

test('reading a string argument refused by the host', async () => {
  // Calls 1 and 3 are length queries, 2 and 4 copies; compressText and
  // decompressText read UTF-16, the other exports UTF-8.
  const plan = 'napi_get_value_string_utf16:1:9,napi_get_value_string_utf16:3:1,' +
    'napi_get_value_string_utf8:1:9,napi_get_value_string_utf8:3:1';
  const { report } = await inject(plan, ['codec.compressText("abc")', 'codec.decompressText("abc")',
    'codec.estimateTokens("abc")', 'codec.calculateCompressionRatio("abc", "a")']);
  assert.deepEqual(report.outcomes, [
    error('GenericFailure', 'Failed to convert JavaScript value `String` to std::string'),
    error('InvalidArg', 'Failed to convert napi `String` to std::string'),
    error('GenericFailure', 'Failed to convert JavaScript value `String` to std::string'),
    error('InvalidArg', 'Failed to convert napi `String` to std::string'),
  ]);
});

test('describing a refused argument fails: that failure replaces the refusal', async () => {
  const cases = [
    ['napi_typeof:1:9', 'codec.compressText(42)', 'GenericFailure', ''],
    ['napi_coerce_to_string:1:2', 'codec.compressText(42)', 'ObjectExpected', ''],
    // Call 1 is the refused read of true itself; 2 and 3 read its string form.
    ['napi_get_value_string_utf8:3:9', 'codec.estimateTokens(true)', 'GenericFailure', ''],
    // compressText refuses it by a UTF-16 read; 1 and 2 read its string form.
    ['napi_get_value_string_utf8:2:9', 'codec.compressText(true)', 'GenericFailure', ''],
    ['napi_get_global:1:9', 'codec.compressText({})', 'GenericFailure',
      'Get global object from Env failed'],
    ['napi_get_named_property:1:2', 'codec.compressText({})', 'ObjectExpected',
      'get_named_property_unchecked error'],
    ['napi_get_named_property:2:9', 'codec.compressText({})', 'GenericFailure',
      'get_named_property_unchecked error'],
    ['napi_get_undefined:1:1', 'codec.compressText({})', 'GenericFailure', 'Get raw this failed'],
    ['napi_call_function:1:5', 'codec.compressText({})', 'FunctionExpected', ''],
    ['napi_get_named_property:1:9', 'codec.compressText(function parse() {})',
      'GenericFailure', ''],
    ['napi_create_reference:1:9', 'codec.compressText({ toJSON() { throw new Error("x"); } })',
      'GenericFailure', 'Create Error reference failed'],
    ['napi_create_reference:1:1', 'codec.compressText(circular)', 'InvalidArg',
      'Create Error reference failed'],
  ];
  await Promise.all(cases.map(async ([plan, expression, code, message]) => {
    const { report } = await inject(plan, [expression]);
    assert.deepEqual(report.outcomes[0], error(code, message), plan);
  }));
});

test('a held exception is released once it has been thrown', async () => {
  const { report, stderr } = await inject('',
    ['codec.compressText({ toJSON() { throw new Error("x"); } })', 'codec.compressText(circular)'],
    { trace: true });
  assert.equal(report.outcomes[0].threw.message, 'x');
  assert.equal(report.outcomes[1].threw.name, 'TypeError');
  const count = (name) => stderr.split('\n').filter((l) => l.startsWith(`host ${name} `)).length;
  assert.equal(count('napi_create_reference'), 2);
  assert.equal(count('napi_delete_reference'), 2);
});

test('an error that cannot be delivered stops the process with a diagnostic', async () => {
  const cases = [
    ['napi_is_exception_pending:1:9', 'codec.compressText(42)',
      /napi_is_exception_pending failed with status 9 \(GenericFailure\)/],
    ['napi_get_and_clear_last_exception:1:9', 'codec.compressText(circular)',
      /napi_get_and_clear_last_exception failed with status 9 \(GenericFailure\)/],
  ];
  await Promise.all(cases.map(async ([plan, expression, diagnostic]) => {
    const { report, stderr, signal } = await inject(plan, [expression]);
    assert.equal(report, null, plan);
    assert.equal(signal, 'SIGABRT', plan);
    assert.match(stderr, diagnostic, plan);
  }));
});

test('memory exhaustion writes the allocation size and stops the process', async () => {
  const { report, stderr, signal } = await inject('operator_new:1000000',
    ['codec.compressText("x".repeat(2000000))']);
  assert.equal(report, null);
  assert.equal(signal, 'SIGABRT');
  // The argument's buffer: its length plus the terminator, in UTF-16 units.
  assert.match(stderr, /^memory allocation of 4000002 bytes failed$/m);
});
