'use strict';
// glyph-codec/stream: output equal to the whole-text functions for any way
// the input arrives, bounded buffering, and refusal of anything that is not
// text.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Readable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { isUtf8 } = require('node:buffer');
const { spawnSync } = require('node:child_process');
const { compressText, decompressText } = require('../..');
const { createCompressStream, createDecompressStream } = require('../../lib/entry/stream.js');
const { firstInvalid, Utf8Checker } = require('../../lib/utf8.js');
const { isCompressCut, isDecompressCut } = require('../../lib/cuts.js');
const { rng, randomText, splitRandomly, fixture } = require('./helpers/texts.js');

// Writes `pieces` into `stream` and collects what comes out.
async function run(stream, pieces) {
  const out = [];
  stream.on('data', (d) => out.push(d));
  await pipeline(Readable.from(pieces, { objectMode: false }), stream);
  return Buffer.concat(out);
}

// Writes strings one by one, as a caller of write() would.
async function runWrites(stream, pieces) {
  const out = [];
  stream.on('data', (d) => out.push(d));
  const done = new Promise((resolve, reject) => {
    stream.on('end', resolve);
    stream.on('error', reject);
  });
  for (const p of pieces) stream.write(p);
  stream.end();
  await done;
  return Buffer.concat(out);
}

const corpus = () => {
  const random = rng(99);
  const texts = [fixture('prose.txt'), fixture('code.txt'), Buffer.alloc(0)];
  for (let n = 0; n < 40; n++) texts.push(Buffer.from(randomText(random, 60)));
  return texts;
};

test('streamed output equals whole-text output at random chunk and write sizes', async () => {
  const random = rng(1234);
  for (const bytes of corpus()) {
    const text = bytes.toString('utf8');
    const compressed = Buffer.from(compressText(text));
    const expanded = Buffer.from(decompressText(compressed.toString()));
    for (let round = 0; round < 6; round++) {
      const chunkSize = 1 + Math.floor(random() * 64);
      const pieces = splitRandomly(bytes, random, 1 + Math.floor(random() * 40));
      assert.deepEqual(await run(createCompressStream({ chunkSize }), pieces), compressed);
      const cpieces = splitRandomly(compressed, random, 1 + Math.floor(random() * 40));
      assert.deepEqual(await run(createDecompressStream({ chunkSize }), cpieces), expanded);
    }
    // One byte at a time with the smallest chunks: a cut at nearly every safe place.
    const bytewise = [...bytes].map((b) => Buffer.from([b]));
    assert.deepEqual(await run(createCompressStream({ chunkSize: 1 }), bytewise), compressed);
  }
});

test('a multi-chunk input at the default sizes comes out whole', async () => {
  const random = rng(5);
  const parts = [];
  for (let size = 0; size < 6 * 1024 * 1024;) {
    const t = randomText(random, 40) + '\n';
    parts.push(t);
    size += Buffer.byteLength(t);
  }
  const text = parts.join('');
  const stream = createCompressStream();
  const out = await run(stream, splitRandomly(Buffer.from(text), random, 300000));
  assert.ok(out.equals(Buffer.from(compressText(text))));
  assert.equal(stream.bytesIn, Buffer.byteLength(text));
  assert.equal(stream.bytesOut, out.length);
});

test('what has arrived goes out at once, up to its last safe cut', async () => {
  const lines = ['the first line, and this.\n', 'then the next one (for the) rest\n', 'and ⟲ end.'];
  for (const [make, codec, isCut] of [[createCompressStream, compressText, isCompressCut],
    [createDecompressStream, decompressText, isDecompressCut]]) {
    const stream = make();
    let sent = Buffer.alloc(0);
    const got = [];
    for (const line of lines) {
      stream.write(line);
      sent = Buffer.concat([sent, Buffer.from(line)]);
      await new Promise(setImmediate);
      let chunk;
      while ((chunk = stream.read()) !== null) got.push(chunk);
      let cut = sent.length - 1;
      while (cut > 0 && !isCut(sent[cut - 1], sent[cut])) cut--;
      // Only the bytes after the last cut wait: the next ones may change them.
      assert.ok(sent.length - cut <= 5, `${make.name}: ${sent.length - cut} bytes held`);
      assert.deepEqual(Buffer.concat(got), Buffer.from(codec(sent.subarray(0, cut).toString())), make.name);
    }
    stream.end();
    for await (const chunk of stream) got.push(chunk);
    assert.deepEqual(Buffer.concat(got), Buffer.from(codec(sent.toString())), make.name);
  }
});

test('output chunks follow the readable highWaterMark, as zlib\'s do', async () => {
  const random = rng(8);
  const parts = [];
  for (let size = 0; size < 300000;) {
    const t = randomText(random, 30) + '\n';
    parts.push(t);
    size += t.length;
  }
  const text = parts.join('');
  for (const options of [{}, { highWaterMark: 1000 }, { readableHighWaterMark: 4096 }, { highWaterMark: 1 << 20 }]) {
    const stream = createCompressStream(options);
    const limit = stream.readableHighWaterMark;
    const sizes = [];
    stream.on('data', (d) => sizes.push(d.length));
    const out = await run(stream, [Buffer.from(text)]);
    assert.ok(out.equals(Buffer.from(compressText(text))), JSON.stringify(options));
    assert.ok(Math.max(...sizes) <= limit, `${JSON.stringify(options)}: ${Math.max(...sizes)} > ${limit}`);
    if (out.length > limit) assert.equal(sizes[0], limit, JSON.stringify(options));
  }
});

test('string input, including surrogate pairs split between writes', async () => {
  const text = 'the 🙂 and (the) 🙂🙂 café, with ⟲.\n';
  const expected = Buffer.from(compressText(text));
  const units = text.split(''); // UTF-16 code units: every pair split
  assert.deepEqual(await runWrites(createCompressStream({ chunkSize: 2 }), units), expected);
  assert.deepEqual(await runWrites(createCompressStream(), [text]), expected);
  const s = createCompressStream();
  s.end(Buffer.from(text).toString('latin1'), 'latin1');
  const out = [];
  for await (const d of s) out.push(d);
  assert.deepEqual(Buffer.concat(out), expected);
});

test('unpaired surrogates in strings are refused with their byte offset', async () => {
  for (const [pieces, offset] of [
    [['ab\uD800cd'], 2],
    [['é', '\uDC00'], 2],
    [['xyz\uD83D'], 3],          // high half at the very end
    [['a\uD83D', 'b'], 1],       // high half followed by no low half
  ]) {
    await assert.rejects(runWrites(createCompressStream(), pieces),
      (err) => err.code === 'ERR_UNPAIRED_SURROGATE' && err.offset === offset,
      JSON.stringify(pieces));
  }
});

test('invalid UTF-8 is refused with its byte offset; nothing of the write that holds it comes out', async () => {
  const cases = [
    ['stray continuation', Buffer.from([0x61, 0x80, 0x62]), 1],
    ['invalid lead', Buffer.from('the \xff', 'latin1'), 4],
    ['overlong', Buffer.from([0x61, 0xc0, 0xaf]), 1],
    ['overlong 3-byte', Buffer.from([0xe0, 0x80, 0xaf]), 0],
    ['surrogate', Buffer.from([0x61, 0x62, 0xed, 0xa0, 0x80]), 2],
    ['above U+10FFFF', Buffer.from([0xf4, 0x90, 0x80, 0x80]), 0],
    ['truncated at the end', Buffer.from([0x61, 0xe2, 0x9f]), 1],
    ['truncated before ASCII', Buffer.from([0x61, 0xe2, 0x9f, 0x20]), 1],
  ];
  const random = rng(3);
  const prefix = Buffer.from('the line\n'.repeat(50));
  for (const [name, bad, offset] of cases) {
    const bytes = Buffer.concat([prefix, bad]);
    const good = bytes.subarray(0, prefix.length + offset).toString();
    const whole = { [createCompressStream.name]: Buffer.from(compressText(good)),
      [createDecompressStream.name]: Buffer.from(decompressText(good)) };
    for (let round = 0; round < 6; round++) {
      for (const make of [createCompressStream, createDecompressStream]) {
        // Round 0 writes it all at once, the others in small random pieces.
        const pieces = round === 0 ? [bytes] : splitRandomly(bytes, random, 7);
        const stream = make();
        const out = [];
        stream.on('data', (d) => out.push(d));
        await assert.rejects(pipeline(Readable.from(pieces), stream),
          (err) => err.code === 'ERR_INVALID_UTF8' && err.offset === prefix.length + offset &&
            err.message.includes(`byte offset ${prefix.length + offset}`),
          name);
        // What came out is the output of a part of the good text before it.
        const got = Buffer.concat(out);
        assert.ok(whole[make.name].subarray(0, got.length).equals(got), name);
        // A sequence cut off by the end is known to be bad only at the end.
        if (round === 0 && name !== 'truncated at the end') assert.equal(got.length, 0, name);
      }
    }
  }
});

test('the UTF-8 check agrees with buffer.isUtf8 and finds the same offset in any blocks', () => {
  const random = rng(42);
  const alphabet = [0x61, 0x20, 0x0a, 0x80, 0x9f, 0xa0, 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xe2, 0xed,
    0xef, 0xf0, 0xf4, 0xf5, 0xff];
  for (let n = 0; n < 20000; n++) {
    const len = Math.floor(random() * 9);
    const bytes = Buffer.from(Array.from({ length: len }, () => alphabet[Math.floor(random() * alphabet.length)]));
    const at = firstInvalid(bytes);
    assert.equal(at === -1, isUtf8(bytes), bytes.toString('hex'));
    const checker = new Utf8Checker();
    let got = -1;
    try {
      for (const piece of splitRandomly(bytes, random, 3)) checker.push(piece);
      checker.finish();
    } catch (err) {
      got = err.offset;
    }
    assert.equal(got, at, bytes.toString('hex'));
  }
});

test('a text with no safe cut stops at the buffer bound; one with cuts streams on', async () => {
  await assert.rejects(run(createCompressStream({ chunkSize: 16, maxBuffer: 100 }), ['ab cd '.repeat(40)]),
    (err) => err.code === 'ERR_NO_SAFE_CUT' && err.offset === 0 && /100 bytes/.test(err.message));
  const text = 'ab cd the.\n'.repeat(40);
  assert.deepEqual(await run(createCompressStream({ chunkSize: 16, maxBuffer: 100 }), [text]),
    Buffer.from(compressText(text)));
});

test('options are checked', () => {
  for (const bad of [0, -1, 1.5, '4', Number.NaN]) {
    assert.throws(() => createCompressStream({ chunkSize: bad }), { code: 'ERR_OUT_OF_RANGE' });
    assert.throws(() => createDecompressStream({ maxBuffer: bad }), { code: 'ERR_OUT_OF_RANGE' });
  }
});

test('each coded error keeps its class, message and properties', async () => {
  const ended = (stream, pieces) => new Promise((resolve) => {
    stream.on('error', resolve);
    stream.resume();
    for (const p of pieces) stream.write(p);
    stream.end();
  });
  const cases = [
    [() => { try { createCompressStream({ chunkSize: 0 }); } catch (err) { return err; } },
      RangeError, 'ERR_OUT_OF_RANGE', 'The "chunkSize" option must be a positive integer; received 0'],
    [() => ended(createDecompressStream(), [Buffer.from('ab\xff', 'latin1')]),
      Error, 'ERR_INVALID_UTF8', 'invalid UTF-8 at byte offset 2 (byte 0xff)', 2],
    [() => ended(createCompressStream(), [Buffer.from([0x61, 0xe2])]),
      Error, 'ERR_INVALID_UTF8', 'invalid UTF-8 at byte offset 1 (sequence cut off by the end of the input)', 1],
    [() => ended(createCompressStream(), ['ab\uD800cd']),
      Error, 'ERR_UNPAIRED_SURROGATE', 'unpaired surrogate in string input at byte offset 2; it has no UTF-8 form', 2],
    [() => ended(createCompressStream({ chunkSize: 16, maxBuffer: 100 }), ['ab cd '.repeat(40)]),
      Error, 'ERR_NO_SAFE_CUT', 'found no safe place to split the input within 100 bytes from byte offset 0: a stretch ' +
        'that long of nothing but lower-case letters and spaces, or of nothing but line feeds, cannot be ' +
        'streamed (compressText takes it whole)', 0],
    [() => ended(createCompressStream({ chunkSize: 1 << 19, maxBuffer: 1 << 20 }), ['ab cd '.repeat(200000)]),
      Error, 'ERR_NO_SAFE_CUT', 'found no safe place to split the input within 1 MiB from byte offset 0: a stretch ' +
        'that long of nothing but lower-case letters and spaces, or of nothing but line feeds, cannot be ' +
        'streamed (compressText takes it whole)', 0],
  ];
  for (const [provoke, Class, code, message, offset] of cases) {
    const err = await provoke();
    assert.ok(err instanceof Class, code);
    assert.equal(err.name, Class.name);
    assert.equal(err.message, message);
    assert.deepEqual({ ...err }, offset === undefined ? { code } : { code, offset });
    assert.equal(String(err), `${Class.name}: ${message}`);
  }
});

test('every high-water mark, 0 included, ends with the whole output in pieces of whole characters', () => {
  // Run in a child: a piece loop that makes no progress would block this
  // process for good, and a timeout can only stop another one.
  const script = `
    const { Readable } = require('node:stream');
    const { pipeline } = require('node:stream/promises');
    const { compressText, decompressText } = require(${JSON.stringify(require.resolve('../..'))});
    const s = require(${JSON.stringify(require.resolve('../../lib/entry/stream.js'))});
    const text = 'the function (⟲ ƒ) é 🙂\\n'.repeat(400);
    const packed = compressText(text);
    const cases = [];
    for (const options of [{ highWaterMark: 0 }, { readableHighWaterMark: 0 }, { writableHighWaterMark: 0 },
      { highWaterMark: 1 }, { highWaterMark: 3 }, { highWaterMark: 2 ** 31 },
      { highWaterMark: Number.MAX_SAFE_INTEGER }, { chunkSize: Number.MAX_SAFE_INTEGER, maxBuffer: 1 }]) {
      cases.push([s.createCompressStream, options, text, packed],
        [s.createDecompressStream, options, packed, decompressText(packed)]);
    }
    (async () => {
      for (const [make, options, input, expected] of cases) {
        const stream = make(options);
        const mark = stream.readableHighWaterMark;
        const pieces = [];
        stream.on('data', (d) => pieces.push(d));
        await pipeline(Readable.from([Buffer.from(input)]), stream);
        const name = make.name + ' ' + JSON.stringify(options);
        if (Buffer.concat(pieces).toString() !== expected) throw new Error(name + ': wrong output');
        for (const p of pieces) {
          const whole = p.toString() === Buffer.from(p.toString()).toString() && !p.toString().includes('\\ufffd');
          if (mark < 4 && !whole) throw new Error(name + ': a piece splits a character');
          if (mark >= 4 && p.length > mark) throw new Error(name + ': a piece over the mark');
        }
      }
      process.stdout.write('ok');
    })().catch((err) => { process.stderr.write(String(err.stack)); process.exitCode = 1; });`;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 30000 });
  assert.equal(r.signal, null, 'the stream did not end');
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, 'ok');
});
