// What the web gets. The WHATWG streams (GlyphCompressionStream,
// GlyphDecompressionStream) of glyph-codec/stream on the native byte
// functions and of glyph-codec/wasm: the Node.js streams' bytes for any split
// of the input, their errors (code, class, message, offset), BufferSource
// chunks only. The byte functions of glyph-codec/wasm beside the native
// ones. The browser entry of glyph-codec/wasm: its default load's failure,
// and no Node.js module on its road.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { Readable } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { describe, test } from 'node:test';

import * as wasmEntry from '../../lib/entry/wasm.mjs';
import { BlockCutter } from '../../lib/web-blocks.mjs';
import { isDecompressCut } from '../../lib/cuts.mjs';

const require = createRequire(import.meta.url);
const nativeStream = require('../../lib/entry/stream.js');
const nativeBytes = require('../../lib/entry/bytes.js');
const { isUtf8 } = require('node:buffer');
const { firstInvalid, Utf8Checker } = require('../../lib/utf8.js');
const { rng, randomText, splitRandomly, fixture } = require('./helpers/texts.js');
const { WASM } = require('./fixtures/addons.js');

const wasmBuilt = fs.existsSync(WASM);
if (wasmBuilt) await wasmEntry.default(fs.readFileSync(WASM));

const BACKENDS = [
  { name: 'native', streams: nativeStream, skip: false },
  { name: 'wasm', streams: wasmEntry, skip: wasmBuilt ? false : `${WASM} is not built (npm run build:wasm)` },
];

// The Node.js stream's output for `pieces`.
async function nodeRun(stream, pieces) {
  const out = [];
  stream.on('data', (d) => out.push(d));
  await pipeline(Readable.from(pieces, { objectMode: false }), stream);
  return Buffer.concat(out);
}

// Writes `pieces` into a WHATWG stream one by one and reads all it gives:
// { out, chunks, error }.
async function webRun(stream, pieces) {
  const chunks = [];
  const reading = (async () => {
    for await (const chunk of stream.readable) chunks.push(chunk);
  })();
  const writer = stream.writable.getWriter();
  let error = null;
  try {
    for (const piece of pieces) await writer.write(piece);
    await writer.close();
  } catch (err) {
    error = err;
  }
  try {
    await reading;
  } catch (err) {
    assert.equal(err, error ?? err, 'the reader gets the writer\'s error');
    error = err;
  }
  return { out: Buffer.concat(chunks), chunks, error };
}

const corpus = () => {
  const random = rng(2027);
  const texts = [fixture('prose.txt'), fixture('code.txt'), Buffer.alloc(0)];
  for (let n = 0; n < 30; n++) texts.push(Buffer.from(randomText(random, 60)));
  return texts;
};

for (const { name, streams, skip } of BACKENDS) {
  describe(`WHATWG streams, ${name} backend`, { skip }, () => {
    const kinds = [
      ['compression', streams.GlyphCompressionStream, nativeStream.createCompressStream],
      ['decompression', streams.GlyphDecompressionStream, nativeStream.createDecompressStream],
    ];

    test('give the Node.js streams\' bytes for every split of the input', async () => {
      const random = rng(77);
      for (const bytes of corpus()) {
        const whole = nativeBytes.compressBytes(bytes);
        for (const [kind, Web, makeNode] of kinds) {
          const input = kind === 'compression' ? bytes : whole;
          const expected = kind === 'compression' ? whole : nativeBytes.decompressBytes(whole);
          for (let round = 0; round < 4; round++) {
            const options = { chunkSize: 1 + Math.floor(random() * 64) };
            const pieces = splitRandomly(input, random, 1 + Math.floor(random() * 40));
            const web = await webRun(new Web(options), pieces);
            assert.equal(web.error, null, kind);
            assert.deepEqual(web.out, await nodeRun(makeNode(options), pieces), kind);
            assert.deepEqual(web.out, expected, kind);
          }
        }
        // One byte a write, the smallest blocks: a cut at nearly every safe place.
        const bytewise = [...bytes].map((b) => new Uint8Array([b]));
        assert.deepEqual((await webRun(new streams.GlyphCompressionStream({ chunkSize: 1 }), bytewise)).out, whole);
      }
    });

    test('are TransformStreams with plain Uint8Arrays out, and take any BufferSource', async () => {
      const text = 'x the y, and (the) end.\n';
      const expected = Buffer.from(nativeBytes.compressBytes(Buffer.from(text)));
      const stream = new streams.GlyphCompressionStream();
      assert.ok(stream instanceof TransformStream);
      assert.ok(stream.readable instanceof ReadableStream && stream.writable instanceof WritableStream);
      const piped = new Blob([text]).stream().pipeThrough(stream);
      const chunks = [];
      for await (const chunk of piped) chunks.push(chunk);
      assert.ok(chunks.every((c) => Object.getPrototypeOf(c) === Uint8Array.prototype));
      assert.deepEqual(Buffer.concat(chunks), expected);

      const bytes = new TextEncoder().encode(text);
      const shared = new Uint8Array(new SharedArrayBuffer(bytes.length));
      shared.set(bytes);
      const padded = new Uint8Array(bytes.length + 3);
      padded.set(bytes, 1);
      for (const chunk of [bytes.buffer, new DataView(padded.buffer, 1, bytes.length), Buffer.from(bytes),
        new Uint16Array(bytes.slice(0, 24).buffer), shared, shared.buffer]) {
        const { out, error } = await webRun(new streams.GlyphCompressionStream(), [chunk]);
        assert.equal(error, null, Object.prototype.toString.call(chunk));
        assert.deepEqual(out, expected, Object.prototype.toString.call(chunk));
      }
    });

    test('a chunk the writer reuses after its write does not change what comes out', async () => {
      // "the" has no safe cut: it is held until the next write.
      const chunk = new TextEncoder().encode('a the');
      const stream = new streams.GlyphCompressionStream();
      const reading = new Response(stream.readable).arrayBuffer();
      const writer = stream.writable.getWriter();
      await writer.write(chunk);
      chunk.fill(0x78);
      await writer.write(new TextEncoder().encode(' end'));
      await writer.close();
      assert.equal(Buffer.from(await reading).toString(), 'a ⟲ end');
    });

    test('anything but a BufferSource fails the stream with a TypeError', async () => {
      for (const [chunk, received] of [['x the y', 'string'], [5, 'number'], [null, 'null'], [{}, 'object'],
        [[1, 2], 'object']]) {
        const { error } = await webRun(new streams.GlyphCompressionStream(), [new Uint8Array([0x61]), chunk]);
        assert.ok(error instanceof TypeError, received);
        assert.equal(error.code, 'ERR_INVALID_ARG_TYPE');
        assert.equal(error.message,
          `The "chunk" argument must be an ArrayBuffer, a TypedArray or a DataView; received ${received}`);
      }
    });

    test('fail with the Node.js streams\' errors, at the same offsets', async () => {
      const prefix = Buffer.from('the line\n'.repeat(50));
      const bad = [
        ['stray continuation', [0x61, 0x80, 0x62]],
        ['invalid lead', [0x74, 0x20, 0xff]],
        ['overlong', [0x61, 0xc0, 0xaf]],
        ['surrogate', [0x61, 0x62, 0xed, 0xa0, 0x80]],
        ['above U+10FFFF', [0xf4, 0x90, 0x80, 0x80]],
        ['truncated at the end', [0x61, 0xe2, 0x9f]],
        ['truncated before ASCII', [0x61, 0xe2, 0x9f, 0x20]],
      ];
      const cases = [];
      const random = rng(31);
      for (const [label, tail] of bad) {
        const bytes = Buffer.concat([prefix, Buffer.from(tail)]);
        for (const [kind, Web, makeNode] of kinds) {
          cases.push([`${kind}: ${label}, one write`, Web, makeNode, {}, [bytes]]);
          cases.push([`${kind}: ${label}, small writes`, Web, makeNode, {}, splitRandomly(bytes, random, 7)]);
        }
      }
      const noCut = Buffer.from('ab cd '.repeat(40));
      cases.push(['no safe cut', streams.GlyphCompressionStream, nativeStream.createCompressStream,
        { chunkSize: 16, maxBuffer: 100 }, [noCut]]);
      cases.push(['no safe cut, small writes', streams.GlyphCompressionStream, nativeStream.createCompressStream,
        { chunkSize: 16, maxBuffer: 100 }, splitRandomly(noCut, random, 9)]);
      for (const [label, Web, makeNode, options, pieces] of cases) {
        const node = await nodeRun(makeNode(options), pieces).then(() => null, (err) => err);
        const web = await webRun(new Web(options), pieces);
        assert.ok(node, label);
        // (The ES module and the CommonJS face of the errors have classes of
        // their own, of the same names and bases.)
        assert.equal(web.error.constructor.name, node.constructor.name, label);
        assert.equal(web.error.name, node.name, label);
        assert.deepEqual({ ...web.error }, { ...node }, label);
        assert.equal(web.error.message, node.message, label);
        // What came out before is output of the good text before the fault.
        const good = Buffer.concat(pieces).subarray(0, node.offset);
        const codec = Web === streams.GlyphCompressionStream ? nativeBytes.compressBytes : nativeBytes.decompressBytes;
        assert.ok(Buffer.from(codec(good)).subarray(0, web.out.length).equals(web.out), label);
        if (pieces.length === 1 && !/truncated at the end|no safe cut/.test(label)) assert.equal(web.out.length, 0, label);
      }
    });

    test('the sizes bound the streams as they bound the Node.js streams', async () => {
      // A run with no safe cut, and text with cuts, under each pair of sizes.
      const inputs = [Buffer.from('ab cd '.repeat(40)), Buffer.from('ab cd the.\n'.repeat(40))];
      for (const options of [{ chunkSize: 16, maxBuffer: 100 }, { chunkSize: 100, maxBuffer: 10 },
        { chunkSize: 7 }, { maxBuffer: 50 }, { chunkSize: 300, maxBuffer: 300 }]) {
        for (const input of inputs) {
          const outcome = async (run) => {
            try {
              return { out: await run() };
            } catch (err) {
              return { code: err.code, message: err.message, offset: err.offset };
            }
          };
          const node = await outcome(() => nodeRun(nativeStream.createCompressStream(options), [input]));
          const web = await outcome(async () => {
            const result = await webRun(new streams.GlyphCompressionStream(options), [input]);
            if (result.error) throw result.error;
            return result.out;
          });
          assert.deepEqual(web, node, `${JSON.stringify(options)} on ${input.subarray(0, 12)}`);
        }
      }
    });

    test('options are checked as the Node.js streams check them', () => {
      for (const bad of [0, -1, 1.5, '4', Number.NaN]) {
        for (const [option, make, makeNode] of [
          ['chunkSize', (o) => new streams.GlyphCompressionStream(o), nativeStream.createCompressStream],
          ['maxBuffer', (o) => new streams.GlyphDecompressionStream(o), nativeStream.createDecompressStream]]) {
          let expected;
          try {
            makeNode({ [option]: bad });
          } catch (err) {
            expected = err;
          }
          assert.throws(() => make({ [option]: bad }), (err) => err instanceof RangeError &&
            err.code === 'ERR_OUT_OF_RANGE' && err.message === expected.message);
        }
      }
    });
  });
}

describe('the byte functions of glyph-codec/wasm', { skip: BACKENDS[1].skip }, () => {
  test('give the native byte functions\' results, invalid UTF-8 passed through', () => {
    const random = rng(5);
    const inputs = [new Uint8Array(0), Buffer.from([0x61, 0xff, 0x20, 0x74, 0x68, 0x65, 0x20, 0x80]),
      fixture('prose.txt'), Buffer.from(nativeBytes.compressBytes(fixture('code.txt')))];
    for (let n = 0; n < 50; n++) inputs.push(Buffer.from(randomText(random, 40)));
    for (const input of inputs) {
      const view = new Uint8Array(input.buffer, input.byteOffset, input.length);
      for (const name of ['compressBytes', 'decompressBytes']) {
        const out = wasmEntry[name](view);
        assert.equal(Object.getPrototypeOf(out), Uint8Array.prototype, name);
        assert.deepEqual(Buffer.from(out), Buffer.from(nativeBytes[name](input)), name);
      }
    }
  });

  test('refuse what the native ones refuse, with the same code and message', () => {
    for (const value of ['x', 5, null, undefined, new Uint16Array(2), new ArrayBuffer(2), [1], {}]) {
      for (const name of ['compressBytes', 'decompressBytes']) {
        let expected;
        try {
          nativeBytes[name](value);
        } catch (err) {
          expected = err;
        }
        assert.throws(() => wasmEntry[name](value), (err) => err.code === expected.code &&
          err.message === expected.message, `${name}(${Object.prototype.toString.call(value)})`);
      }
    }
  });

  test('before init, the functions and the streams ask for it', async () => {
    const fresh = await import('../../lib/entry/wasm.mjs?before-init');
    for (const call of [() => fresh.compressBytes(new Uint8Array(1)), () => fresh.decompressBytes(new Uint8Array(1)),
      () => new fresh.GlyphCompressionStream(), () => new fresh.GlyphDecompressionStream()]) {
      assert.throws(call, { code: 'ERR_GLYPH_CODEC_NOT_INITIALIZED' });
    }
  });
});

test('the UTF-8 check of cut blocks finds the first ill-formed sequence, with the decoder\'s check and with Node.js\'s', () => {
  // The fault found in any blocks is at the offset of the first ill-formed
  // sequence of the whole.
  const random = rng(42);
  const alphabet = [0x61, 0x20, 0x0a, 0x80, 0x9f, 0xa0, 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xe2, 0xed,
    0xef, 0xf0, 0xf4, 0xf5, 0xff];
  for (let n = 0; n < 5000; n++) {
    const bytes = Buffer.from(Array.from({ length: Math.floor(random() * 9) },
      () => alphabet[Math.floor(random() * alphabet.length)]));
    for (const host of [undefined, isUtf8]) {
      const cutter = new BlockCutter((b) => b, isDecompressCut, { chunkSize: 2 }, host);
      let got = -1;
      try {
        for (const piece of splitRandomly(bytes, random, 3)) cutter.push(piece);
        cutter.finish();
      } catch (err) {
        got = err.offset;
      }
      assert.equal(got, firstInvalid(bytes), bytes.toString('hex'));
    }
  }
});

test('the UTF-8 check keeps its own copy of a sequence cut at a write\'s end, whatever the writer does with its Buffer', () => {
  for (const [a, b] of [['x\u27F2', 'y'], ['\u{1F642}', '.'], ['\u0192', '']]) {
    const bytes = Buffer.from(a + b);
    for (let cut = 1; cut < Buffer.byteLength(a); cut++) {
      const checker = new Utf8Checker();
      const chunk = Buffer.from(bytes.subarray(0, cut));
      checker.push(chunk);
      chunk.fill(0x80);  // the writer reuses its memory
      checker.push(bytes.subarray(cut));
      checker.finish();
    }
  }
});

test('the browser entry: a default load that fails says where it looked, and a load with the bytes works after it', {
  skip: BACKENDS[1].skip,
}, async () => {
  const browser = await import('../../lib/entry/wasm-browser.mjs?fresh');
  // Node.js's fetch() reads no file: URL, as a page served from a folder
  // gets no module there.
  await assert.rejects(browser.default(), (err) => err.code === 'ERR_GLYPH_CODEC_WASM_NOT_FOUND' &&
    err.message.startsWith('glyph-codec/wasm: could not load glyph_codec.wasm from file://') &&
    err.message.includes('/prebuilds/wasm32/glyph_codec.wasm ('));
  assert.throws(() => browser.compressText('x'), { code: 'ERR_GLYPH_CODEC_NOT_INITIALIZED' });
  await browser.default(fs.readFileSync(WASM));
  assert.equal(browser.compressText('x the y'), 'x ⟲ y');
  assert.equal(browser.getCompressionInfo().backend, 'wasm-core');
});

test('the browser entry imports no Node.js module, nor anything outside lib/', () => {
  const seen = new Set();
  const visit = (url) => {
    if (seen.has(url.href)) return;
    seen.add(url.href);
    const source = fs.readFileSync(url, 'utf8');
    for (const [, specifier] of source.matchAll(/(?:^|\n)\s*(?:import|export)\b[^'"]*?from\s*'([^']+)'/g)) {
      assert.match(specifier, /^\.\.?\//, `${url.pathname} imports ${specifier}`);
      visit(new URL(specifier, url));
    }
    assert.doesNotMatch(source, /\bimport\s*\(|\brequire\s*\(|['"]node:/, url.pathname);
  };
  visit(new URL('../../lib/entry/wasm-browser.mjs', import.meta.url));
  for (const file of seen) assert.ok(file.includes('/lib/'), file);
  assert.ok([...seen].some((file) => file.endsWith('/lib/wasm-codec.mjs')), [...seen].join('\n'));
});
