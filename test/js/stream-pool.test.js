'use strict';
// The streams run their blocks on the thread pool, several at a time: with
// readers fast and slow, every block comes out once, in order, and the
// stream ends (a stream that waited for a reader that had already taken
// everything once left the command to exit 0 without its output).

const assert = require('node:assert/strict');
const { Readable, Writable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const test = require('node:test');

const bytes = require('../../lib/entry/bytes.js');
const { createCompressStream, createDecompressStream } = require('../../lib/entry/stream.js');
const { fixture } = require('./helpers/texts');

const MiB = 1 << 20;

function source(text, size, pieceSize) {
  const unit = Buffer.from(text);
  const all = Buffer.alloc(size);
  for (let at = 0; at < size; at += unit.length) unit.copy(all, at, 0, Math.min(unit.length, size - at));
  let at = 0;
  return {
    all,
    stream: new Readable({
      read() {
        // Fresh memory per piece, as a file stream gives.
        this.push(at < size ? Buffer.from(all.subarray(at, (at += pieceSize))) : null);
      },
    }),
  };
}

// A reader that takes each chunk on a later turn of the event loop, so that
// output waits for it.
function sink(slow) {
  const parts = [];
  const stream = new Writable({
    highWaterMark: 1024,
    write(chunk, encoding, callback) {
      parts.push(chunk);
      if (slow) setImmediate(callback);
      else callback();
    },
  });
  return { parts, stream };
}

test('many blocks through the pool, to fast and slow readers', async () => {
  const cases = [
    { make: createCompressStream, codec: bytes.compressBytes, size: 40 * MiB, piece: MiB, slow: true },
    { make: createCompressStream, codec: bytes.compressBytes, size: 24 * MiB, piece: 7 * MiB, slow: false },
    { make: createDecompressStream, codec: bytes.decompressBytes, size: 24 * MiB, piece: 300000, slow: true },
    { make: () => createCompressStream({ chunkSize: 64 * 1024 }), codec: bytes.compressBytes,
      size: 4 * MiB, piece: 10000, slow: true },
  ];
  const text = `${fixture('prose.txt')}\n${fixture('code.txt')}\n⟲ ƒ, ⊕ end.\n`;
  for (const { make, codec, size, piece, slow } of cases) {
    const { all, stream } = source(text, size, piece);
    const out = sink(slow);
    const codecStream = make();
    await pipeline(stream, codecStream, out.stream);
    const label = `${make.name} ${size} in pieces of ${piece}${slow ? ', slow reader' : ''}`;
    assert.ok(Buffer.concat(out.parts).equals(codec(all)), label);
    assert.equal(codecStream.bytesIn, size, label);
  }
});
