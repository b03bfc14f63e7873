'use strict';
// glyph-codec/stream: output equal to the whole-text functions for any way
// the input arrives, bounded buffering, and refusal of anything that is not
// text.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Readable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { isUtf8 } = require('node:buffer');
const { compressText, decompressText } = require('../..');
const { createCompressStream, createDecompressStream } = require('../../stream.js');
const { firstInvalid, Utf8Checker } = require('../../lib/utf8.js');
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

test('invalid UTF-8 is refused with its byte offset, before any output', async () => {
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
  for (const [name, bad, offset] of cases) {
    const prefix = Buffer.from('the line\n'.repeat(50));
    const bytes = Buffer.concat([prefix, bad]);
    for (let round = 0; round < 5; round++) {
      for (const make of [createCompressStream, createDecompressStream]) {
        const stream = make();
        const out = [];
        stream.on('data', (d) => out.push(d));
        await assert.rejects(pipeline(Readable.from(splitRandomly(bytes, random, 7)), stream),
          (err) => err.code === 'ERR_INVALID_UTF8' && err.offset === prefix.length + offset &&
            err.message.includes(`byte offset ${prefix.length + offset}`),
          name);
        assert.equal(out.length, 0, name);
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

