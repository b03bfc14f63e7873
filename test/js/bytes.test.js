'use strict';
// glyph-codec/bytes: the byte functions against the string functions and the
// literal algorithm on bytes; arguments refused; the async calls, and workers
// terminated while their work is queued or running.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const test = require('node:test');

const codec = require('../..');
const bytes = require('../../lib/entry/bytes.js');
const literal = require('../reference/replace-all');
const { rng, randomText, fixture } = require('./helpers/texts');

// The literal algorithm on bytes: each byte as one Latin-1 character, so the
// glyphs become their UTF-8 bytes and any byte string can be run through it.
const asBytes = (s) => Buffer.from(s, 'utf8').toString('latin1');
const TABLE = [
  'the', 'and', 'for', 'with', 'from', 'that', 'this', 'have', 'been', 'will', 'function',
  'return', 'async', 'await', 'import', 'export', 'const', 'let', 'interface',
  'implementation', 'service', 'database',
].map((word) => [word, asBytes(literal.compress(` ${word} `).trim())]);
const EXPAND = [...new Map(TABLE.map(([w, g]) => [g, w]))];

function literalCompress(buf) {
  let t = buf.toString('latin1');
  for (const [w, g] of TABLE) {
    for (const [l, r] of [[' ', ' '], ['', '.'], ['', ','], ['', ')'], ['(', '']]) {
      t = t.replaceAll(`${l}${w}${r}`, `${l}${g}${r}`);
    }
  }
  return Buffer.from(t.replaceAll('  ', ' ').replaceAll('\n\n\n', '\n\n'), 'latin1');
}

function literalDecompress(buf) {
  let t = buf.toString('latin1');
  for (const [g, w] of EXPAND) t = t.replaceAll(g, w);
  return Buffer.from(t, 'latin1');
}

function texts() {
  const random = rng(15);
  const cases = ['', 'the', 'x the y', 'a  b\n\n\n\nc', 'use ⟲ ƒ, ⊕ ⟲ rest.', '🙂 (the) 🙂',
    'nul\0the\0 and ', fixture('prose.txt').toString(), fixture('code.txt').toString()];
  for (let i = 0; i < 300; i++) cases.push(randomText(random, 24));
  return cases;
}

test('the exports: four functions, in order', () => {
  assert.deepEqual(Object.keys(bytes), ['compressBytes', 'decompressBytes', 'compressAsync',
    'decompressAsync']);
  for (const [key, fn] of Object.entries(bytes)) assert.equal(fn.name, key);
  // The five-function module is untouched.
  assert.deepEqual(Object.keys(codec), require('./fixtures/exports'));
});

test('bytes of valid UTF-8: the string functions and the literal algorithm agree', () => {
  for (const text of texts()) {
    const input = Buffer.from(text);
    const packed = bytes.compressBytes(input);
    assert.ok(Buffer.isBuffer(packed));
    assert.deepEqual(packed, Buffer.from(codec.compressText(text)), JSON.stringify(text));
    assert.deepEqual(packed, literalCompress(input), JSON.stringify(text));
    const unpacked = bytes.decompressBytes(input);
    assert.deepEqual(unpacked, Buffer.from(codec.decompressText(text)), JSON.stringify(text));
    assert.deepEqual(unpacked, literalDecompress(input), JSON.stringify(text));
    assert.deepEqual(bytes.decompressBytes(packed), literalDecompress(packed));
    assert.deepEqual(input, Buffer.from(text), 'the input is left as it was');
  }
});

test('bytes that are not UTF-8 are copied as they are', () => {
  const cases = [
    [0xff], [0xe2, 0x9f], [0xe2, 0x9f, 0xb2, 0xff], [0xff, 0xe2, 0x9f, 0xb2], [0xe2, 0xe2, 0x9f, 0xb2],
    [0xc0, 0x20, 0x74, 0x68, 0x65, 0x20], [0xed, 0xa0, 0x80, 0x20, 0x61, 0x6e, 0x64, 0x2e],
    [0x80, 0x28, 0x74, 0x68, 0x65], [0xf4, 0x90, 0x80, 0x80, 0x2c],
  ].map((list) => Buffer.from(list));
  const random = rng(1415);
  for (let i = 0; i < 300; i++) {
    const parts = [Buffer.from(randomText(random, 12))];
    for (let k = 0; k < 3; k++) {
      parts.push(Buffer.from([Math.floor(random() * 256)]), Buffer.from(randomText(random, 4)));
    }
    cases.push(Buffer.concat(parts));
  }
  for (const input of cases) {
    assert.deepEqual(bytes.compressBytes(input), literalCompress(input), input.toString('hex'));
    assert.deepEqual(bytes.decompressBytes(input), literalDecompress(input), input.toString('hex'));
  }
});

test('empty, zero-length, offset and detached arrays', () => {
  const backing = Buffer.from('xx the y and z, with the end.xx');
  const view = new Uint8Array(backing.buffer, backing.byteOffset + 2, backing.length - 4);
  const detached = new Uint8Array(16);
  structuredClone(detached.buffer, { transfer: [detached.buffer] });
  assert.equal(detached.byteLength, 0);
  const cases = [
    [Buffer.alloc(0), ''],
    [new Uint8Array(0), ''],
    [new Uint8Array(new ArrayBuffer(8), 8, 0), ''],
    [detached, ''],
    [view, ' the y and z, with the end.'],
    [backing.subarray(3, 8), 'the y'],
  ];
  for (const [input, text] of cases) {
    assert.deepEqual(bytes.compressBytes(input), Buffer.from(codec.compressText(text)));
    assert.deepEqual(bytes.decompressBytes(input), Buffer.from(text));
    const out = bytes.compressBytes(input);
    assert.ok(Buffer.isBuffer(out));
    assert.notEqual(out.buffer, backing.buffer, 'a new Buffer, never the input');
  }
});

test('results are new Buffers of their exact length', () => {
  const input = Buffer.from('the end and the rest');
  const packed = bytes.compressBytes(input);
  assert.equal(packed.length, Buffer.byteLength(codec.compressText(input.toString())));
  packed.fill(0);
  assert.equal(input.toString(), 'the end and the rest');
  const unpacked = bytes.decompressBytes(Buffer.from('⟲⟲'));
  assert.equal(unpacked.length, 6);
  assert.equal(unpacked.buffer.byteLength >= 6, true);
});

test('anything but a Uint8Array is refused, at a cost that does not grow with its size', () => {
  const cases = [
    [undefined, 'Undefined'], [null, 'Null'], [42, 'Number'], ['the', 'String'],
    [true, 'Boolean'], [Symbol('s'), 'Symbol'], [10n, 'Unknown'], [{}, 'Object'], [[1, 2], 'Object'],
    [() => {}, 'Function'], [new ArrayBuffer(8), 'ArrayBuffer'], [new DataView(new ArrayBuffer(8)), 'DataView'],
    [new Uint16Array(4), 'Uint16Array'], [new Float64Array(1e7), 'Float64Array'],
    [new Uint8ClampedArray(2), 'Uint8ClampedArray'], [new ArrayBuffer(64e6), 'ArrayBuffer'],
    [{ length: 3, 0: 1, 1: 2, 2: 3 }, 'Object'],
  ];
  for (const [value, kind] of cases) {
    for (const fn of [bytes.compressBytes, bytes.decompressBytes]) {
      assert.throws(() => fn(value), {
        name: 'Error', code: 'InvalidArg',
        message: `The argument must be a Buffer or Uint8Array; received ${kind}`,
      }, kind);
    }
  }
});

test('async calls give what the sync ones give, for strings and for bytes', async () => {
  const all = texts();
  const results = await Promise.all(all.flatMap((text) => [
    bytes.compressAsync(text), bytes.decompressAsync(text),
    bytes.compressAsync(Buffer.from(text)), bytes.decompressAsync(Buffer.from(text)),
  ]));
  all.forEach((text, i) => {
    const [c, d, cb, db] = results.slice(4 * i, 4 * i + 4);
    assert.equal(c, codec.compressText(text));
    assert.equal(d, codec.decompressText(text));
    assert.deepEqual(cb, bytes.compressBytes(Buffer.from(text)));
    assert.deepEqual(db, bytes.decompressBytes(Buffer.from(text)));
  });
  // Strings with lone surrogates: read as compressText reads them.
  assert.equal(await bytes.compressAsync('the \uD800 the end'), codec.compressText('the \uD800 the end'));
  assert.equal(await bytes.decompressAsync('x\uDC00⟲'), codec.decompressText('x\uDC00⟲'));
});

test('async calls read bytes once, on the JavaScript thread, soon after the call', async () => {
  // Changed after the call, before the promise settles: the bytes are read
  // when the pool has memory ready for them, never before the running code
  // returns to the event loop.
  const input = Buffer.from('the end and the rest '.repeat(10000));
  const pending = bytes.compressAsync(input);
  input.write('with');
  const changed = Buffer.from(input);
  assert.deepEqual(await pending, bytes.compressBytes(changed));

  // Detached meanwhile: no bytes.
  const doomed = new Uint8Array(Buffer.from('the end '.repeat(20000)));
  const fromDetached = bytes.decompressAsync(doomed);
  structuredClone(doomed.buffer, { transfer: [doomed.buffer] });
  assert.deepEqual(await fromDetached, Buffer.alloc(0));

  // The results share nothing with the input, small or handed over whole.
  for (const size of [100, 1 << 20]) {
    const source = Buffer.alloc(size, 'the ');
    const out = await bytes.compressAsync(source);
    const copy = Buffer.from(out);
    source.fill(0x41);
    assert.deepEqual(out, copy);
  }
});

test('async calls reject what the sync ones refuse', async () => {
  const cases = [[undefined, 'Undefined'], [42, 'Number'], [new DataView(new ArrayBuffer(1)), 'DataView'],
    [new Float32Array(1e6), 'Float32Array'], [{}, 'Object']];
  for (const [value, kind] of cases) {
    for (const fn of [bytes.compressAsync, bytes.decompressAsync]) {
      await assert.rejects(fn(value), { code: 'InvalidArg',
        message: `The argument must be a string, Buffer or Uint8Array; received ${kind}` });
    }
  }
});

test('async calls need a callback at the native level', () => {
  const native = require(require('./fixtures/addons').BYTES_ADDON);
  assert.throws(() => native.compressAsync('x'), { code: 'InvalidArg', message: 'The callback must be a function' });
});

test('a worker terminated while its work is queued or running leaves the process whole', () => {
  const run = spawnSync(process.execPath, [path.join(__dirname, 'fixtures', 'terminate.js'), '9'],
    { encoding: 'utf8', timeout: 120_000 });
  assert.equal(run.signal, null, run.stderr);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, 'terminated 9 workers\n');
});

test('bytes on shared memory: the same results, and a writer racing the calls harms nothing', () => {
  for (const text of ['x the y', fixture('code.txt').toString(), '⟲ ƒ, ⊕ the end.']) {
    const plain = Buffer.from(text);
    const shared = new Uint8Array(new SharedArrayBuffer(plain.length + 5), 5);
    shared.set(plain);
    assert.deepEqual(bytes.compressBytes(shared), bytes.compressBytes(plain));
    assert.deepEqual(bytes.decompressBytes(shared), bytes.decompressBytes(plain));
  }
  // A worker rewrites the array (glyphs, words, runs of spaces) while every
  // function runs on it: any mix of old and new bytes may come out, but
  // before the copy of shared input this crashed in under a second.
  const run = spawnSync(process.execPath, [path.join(__dirname, 'fixtures', 'shared-race.js'), '3'],
    { encoding: 'utf8', timeout: 120_000,
      env: { ...process.env, GLYPH_CODEC_BYTES_ENTRY: require.resolve('../../lib/entry/bytes.js') } });
  assert.equal(run.signal, null, run.stderr);
  assert.equal(run.status, 0, run.stderr);
  assert.ok(JSON.parse(run.stdout).calls > 100, run.stdout);
});

test('a long string is coded a slice per turn, with the result of the whole', async () => {
  // Slices of about 1 Mi units end at a cut that changes nothing; put what a
  // careless cut would break right at 1 Mi, 2 Mi and 3 Mi units.
  const MI = 1 << 20;
  const filler = fixture('prose.txt').toString();
  const at = (text, n, what) => text.slice(0, n - (what.length >> 1)) + what + text.slice(n - (what.length >> 1) + what.length);
  let text = filler.repeat(Math.ceil((4 * MI) / filler.length)).slice(0, 4 * MI);
  text = at(text, MI, ' the  and    (function) the\n\n\n\n\nthe ');
  text = at(text, 2 * MI, `x${'\u{1F642}'.repeat(9)}the, with\uD800 ⟲ ƒ`);
  text = at(text, 3 * MI, 'for'.repeat(70000));  // no cut for 210 K units
  const cases = [text, 'the '.repeat(MI), 'with'.repeat(MI) + ' and ', `${'\n'.repeat(3 * MI)}the`];
  for (const input of cases) {
    const result = await bytes.compressAsync(input);
    assert.ok(result === codec.compressText(input), `${input.length} units`);
    // Expansion of the compressed text (glyphs on both sides of every cut)
    // and of the text itself (surrogate pairs across them).
    for (const packed of [result, input]) {
      assert.ok(await bytes.decompressAsync(packed) === codec.decompressText(packed), `${packed.length} units`);
    }
  }
  const glyphs = `ƒ\u{1F642}⟲`.repeat(MI);
  assert.ok(await bytes.decompressAsync(glyphs) === codec.decompressText(glyphs));
  // Longest turn of the event loop while it runs: a few milliseconds a slice
  // (not asserted here: a timing, it belongs to the bench).
});

// glyph-codec/bytes over each byte module: the native one, and the
// WebAssembly stand-in, whose async calls run on the JavaScript thread.
function asyncBackends() {
  const { WASM } = require('./fixtures/addons');
  const wasm = require('node:fs').existsSync(WASM)
    ? require('../../lib/async-calls').bytesCodec(
      require('../../lib/wasm-backend').bytesFromBytes(require('node:fs').readFileSync(WASM)))
    : null;
  return [['native', bytes, false], ['wasm', wasm, wasm ? false : `${WASM} is not built (npm run build:wasm)`]];
}

for (const [name, backend, skip] of asyncBackends()) {
  test(`${name}: async calls take { signal }: an abort rejects with AbortError, before or after the call`, { skip }, async () => {
    const { getEventListeners } = require('node:events');
    const MI = 1 << 20;
    // The last is read in slices (past 2 Mi units).
    const inputs = ['x the y', Buffer.from('the end '.repeat(100000)), 'the end '.repeat(MI / 2)];
    const aborted = (reason) => ({ name: 'AbortError', code: 'ABORT_ERR', message: 'The operation was aborted',
      cause: reason });
    const warnings = [];
    const onWarning = (w) => warnings.push(w);
    process.on('warning', onWarning);
    try {
      for (const fn of [backend.compressAsync, backend.decompressAsync]) {
        for (const input of inputs) {
          // Already aborted: rejected at once, nothing queued.
          const before = AbortSignal.abort('gone');
          await assert.rejects(fn(input, { signal: before }), aborted('gone'));
          // Aborted in the same turn, twenty calls on one signal (a long
          // string's slices among them): every one rejects.
          const controller = new AbortController();
          const calls = Array.from({ length: 20 }, () => fn(input, { signal: controller.signal }));
          controller.abort('left');
          await Promise.all(calls.map((call) => assert.rejects(call, aborted('left'))));
          // Never aborted: the result, and no listener left on the signal.
          const kept = new AbortController();
          const results = await Promise.all([fn(input, { signal: kept.signal }), fn(input, { signal: kept.signal })]);
          for (const result of results) assert.deepEqual(result, await fn(input));
          assert.equal(getEventListeners(kept.signal, 'abort').length, 0);
        }
      }
      // A long string aborted while its slices are on the way.
      const controller = new AbortController();
      const long = backend.decompressAsync('ƒ '.repeat(3 * MI), { signal: controller.signal });
      setImmediate(() => controller.abort());
      await assert.rejects(long, { name: 'AbortError' });
    } finally {
      process.off('warning', onWarning);
    }
    assert.deepEqual(warnings, []);
  });

  test(`${name}: async options that are no object, or a signal that is no AbortSignal, are refused`, { skip }, async () => {
    for (const [options, what, received] of [[5, 'options', 'number'], [null, 'options', 'null'],
      ['signal', 'options', 'string'], [{ signal: 1 }, 'options.signal', 'number'],
      [{ signal: null }, 'options.signal', 'null'], [{ signal: {} }, 'options.signal', 'object']]) {
      await assert.rejects(backend.compressAsync('x', options), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE',
        message: `The "${what}" argument must be ${what === 'options' ? 'an object' : 'an AbortSignal'}; ` +
          `received ${received}` });
    }
    assert.equal(await backend.compressAsync('x the y', {}), 'x \u27F2 y');
  });
}

test('a result past the Buffer limit: the same RangeError from the native module and the WebAssembly one', (t) => {
  const native = require(require('./fixtures/addons').BYTES_ADDON);
  const input = Buffer.from('\u0192'.repeat(1000));  // 2000 bytes, 8000 expanded
  const refused = { name: 'RangeError', code: 'ERR_BUFFER_TOO_LARGE',
    message: 'Cannot create a Buffer larger than 0x1f3f bytes' };
  assert.throws(() => native.decompressBytes(input, 7999), refused);
  assert.equal(native.decompressBytes(input, 8000).length, 8000);
  const { WASM } = require('./fixtures/addons');
  if (!require('node:fs').existsSync(WASM)) {
    t.skip(`${WASM} is not built (npm run build:wasm)`);
    return;
  }
  const { createCodec } = require('../../lib/browser-module.js')
    .loadBrowserModule(path.join(__dirname, '..', '..', 'lib', 'wasm-codec.mjs'));
  const instance = () => new WebAssembly.Instance(new WebAssembly.Module(require('node:fs').readFileSync(WASM)), {});
  assert.throws(() => createCodec(instance(), { maxBytes: 7999 }).bytes.decompressBytes(input), refused);
  assert.equal(createCodec(instance(), { maxBytes: 8000 }).bytes.decompressBytes(input).length, 8000);
});

test('a cancel function called after its job called back does nothing', async () => {
  const native = require(require('./fixtures/addons').BYTES_ADDON);
  let cancel;
  const result = await new Promise((resolve, reject) => {
    cancel = native.compressAsync('x the y', (error, value) => (error ? reject(error) : resolve(value)), 0, true);
  });
  assert.equal(result, 'x \u27F2 y');
  cancel();
  cancel();
  assert.equal(native.compressAsync('x', () => {}, 0, false), undefined);
});
