'use strict';
// The byte module's failure paths, against the real Node: its fault-injection
// build (npm run build:faults) refuses one host call, every allocation past a
// size, or Buffers past a small limit (as the host refuses those past
// buffer.constants.MAX_LENGTH), so the fallbacks run without gigabyte inputs.
// Whatever fails, an async call rejects with what the synchronous call
// throws, and nothing is freed twice or read after it was freed.

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const { BYTES_FAULTS_ADDON: BINARY } = require('./fixtures/addons');
const FIXTURE = path.join(__dirname, 'fixtures', 'bytes-refusal.js');

function run(plan, expression, extraEnv = {}) {
  const env = { ...process.env, GLYPH_CODEC_FAULT: plan };
  delete env.GLYPH_CODEC_FAULT_TRACE;
  Object.assign(env, extraEnv);
  return new Promise((resolve) => {
    execFile(process.execPath, ['--expose-gc', FIXTURE, expression], { env },
      (error, stdout, stderr) => {
        let outcome = null;
        try { outcome = JSON.parse(stdout); } catch { /* the process died */ }
        resolve({ outcome, stderr, status: error ? error.code : 0, signal: error ? error.signal : null });
      });
  });
}

// Inputs, as expressions: their results are below, at or past the size from
// which results are handed to the host without a copy (64 KiB).
const SHORT = 'Buffer.from("x the y and the end ".repeat(100))';
const LONG = 'Buffer.from("x the y and the end ".repeat(10000))';
const GLYPHS = 'Buffer.from("\\u0192".repeat(20000))'; // 40000 bytes, 160000 expanded
// 2.4 MB: expanded straight into room for its largest expansion (12 MB
// of it reserved), shown by its length and its pieces, not as hex.
const BIG = '(b => [b.length, b.toString().split("x the y ").length])' +
  '(bytes.decompressBytes(Buffer.from("x \\u27F2 y ".repeat(300000))))';

test('the byte module\'s fault-injection build exists', () => {
  assert.ok(fs.existsSync(BINARY), `${BINARY}: run npm run build:faults`);
});

test('a failure rejects the async call with the error the sync call throws', async () => {
  const tooLarge = { name: 'RangeError', code: 'ERR_BUFFER_TOO_LARGE' };
  const noBuffer = (n) => ({ name: 'Error', code: 'GenericFailure', message: `Failed to create a Buffer of ${n} bytes` });
  // [what fails, sync plan, sync call, async plan, async call, expected]
  const cases = [
    ['a result past the Buffer limit, handed over', 'buffer_limit:1000', `bytes.compressBytes(${LONG})`,
      'buffer_limit:1000', `bytes.compressAsync(${LONG})`, tooLarge],
    ['a result past the Buffer limit, copied', 'buffer_limit:1000', `bytes.compressBytes(${SHORT})`,
      'buffer_limit:1000', `bytes.compressAsync(${SHORT})`, tooLarge],
    ['an expanded result past the Buffer limit', 'buffer_limit:100000', `bytes.decompressBytes(${GLYPHS})`,
      'buffer_limit:100000', `bytes.decompressAsync(${GLYPHS})`, tooLarge],
    ['no memory for the expanded result', 'operator_new:100000', `bytes.decompressBytes(${GLYPHS})`,
      'operator_new:100000', `bytes.decompressAsync(${GLYPHS})`, noBuffer(160000)],
    ['no memory for the copy of the input', 'operator_new:100000', `bytes.compressBytes(${LONG})`,
      'operator_new:100000', `bytes.compressAsync(${LONG})`, noBuffer(200000)],
    ['the host makes no Buffer of a short result', 'napi_create_buffer_copy:1:9', `bytes.compressBytes(${SHORT})`,
      'napi_create_buffer_copy:1:9', `bytes.compressAsync(${SHORT})`, noBuffer(2000)],
  ];
  await Promise.all(cases.map(async ([what, syncPlan, syncCall, asyncPlan, asyncCall, expected]) => {
    const [sync, async] = await Promise.all([run(syncPlan, syncCall), run(asyncPlan, asyncCall)]);
    for (const result of [sync, async]) {
      assert.equal(result.signal, null, `${what}: ${result.stderr}`);
      assert.ok(result.outcome && result.outcome.threw, `${what}: ${JSON.stringify(result)}`);
      for (const [key, value] of Object.entries(expected)) assert.equal(result.outcome.threw[key], value, what);
    }
    assert.deepEqual(async.outcome, sync.outcome, what);
  }));
});

test('an expansion past the Buffer limit is refused once measured, before any memory is taken for it', async () => {
  // Every allocation from the limit on fails: a road that took room for the
  // result first would fail with GenericFailure instead. 40000 bytes (160000
  // expanded) in one piece, and 2.4 MB (9.6 MB expanded), which takes the
  // road of one pass into room for its largest expansion unless that room is
  // past the limit.
  const WIDE = 'Buffer.from("\\u0192".repeat(1200000))';
  for (const [input, limit] of [[GLYPHS, 100000], [WIDE, 3000000]]) {
    const refused = { name: 'RangeError', code: 'ERR_BUFFER_TOO_LARGE',
      message: `Cannot create a Buffer larger than 0x${limit.toString(16)} bytes` };
    const results = await Promise.all([
      run(`operator_new:${limit}`, `bytes.decompressBytes(${input}, ${limit})`),
      run(`operator_new:${limit}`, `bytes.decompressAsync(${input}, ${limit})`),
    ]);
    for (const result of results) assert.deepEqual(result.outcome, { threw: refused }, result.stderr);
  }
});

test('a cancelled job still queued is dropped, one already running calls nothing back', async () => {
  // Two pool threads, twelve 16 MB jobs, each cancelled as soon as queued:
  // the host's trace shows which cancellations took a job off the queue.
  const expression = '(() => { const big = Buffer.alloc(16 << 20, "the x "); let called = 0; ' +
    'const cancels = []; for (let i = 0; i < 12; i++) cancels.push(native.compressAsync(big, () => { called++; }, ' +
    '2 ** 32, true)); for (const cancel of cancels) { cancel(); cancel(); } ' +
    'return new Promise((resolve) => setTimeout(() => resolve(called), 300)); })()';
  const result = await run('', expression, { GLYPH_CODEC_FAULT_TRACE: '1', UV_THREADPOOL_SIZE: '2' });
  assert.deepEqual(result.outcome, { value: 0 }, result.stderr);
  const dropped = result.stderr.split('\n').filter((line) => /^host napi_cancel_async_work #\d+ -> 0$/.test(line));
  // Ten were queued behind the two running; a slow run may let one more start.
  assert.ok(dropped.length >= 8, result.stderr);
});

test('a refused external buffer or reserved room falls back to a copy, whether or not the host ran the finalizer', async () => {
  const expected = await run('', `bytes.compressBytes(${LONG})`);
  assert.ok(expected.outcome.hex, JSON.stringify(expected));
  const cases = [
    // Refused before the host took the memory: no outside memory allowed,
    // an environment that is shutting down.
    'napi_create_external_buffer:1:22',
    'napi_create_external_buffer:1:10',
    // Refused after it took it: the finalizer has run.
    'napi_create_external_buffer:1:9',
    // No memory for the room of the largest expansion: measured first.
    'operator_new:10000000',
  ];
  const big = await run('', BIG);
  assert.deepEqual(big.outcome, { value: [2400000, 300001] }, JSON.stringify(big));
  await Promise.all(cases.flatMap((plan) => [`bytes.compressBytes(${LONG})`, `bytes.compressAsync(${LONG})`,
    `bytes.decompressAsync(${LONG})`, BIG].map(async (call) => {
    const result = await run(plan, call);
    assert.equal(result.signal, null, `${plan} ${call}: ${result.stderr}`);
    assert.equal(result.status, 0, `${plan} ${call}: ${result.stderr}`);
    const want = call === BIG ? big : call.startsWith('bytes.decompress') ? await run('', call) : expected;
    assert.deepEqual(result.outcome, want.outcome, `${plan} ${call}`);
  })));
});
