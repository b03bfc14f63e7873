'use strict';
// Every shape a JavaScript string can take inside the engine (one-byte and
// two-byte, concatenations and deep ropes, slices, internalized and thin
// strings, external strings made by Buffer#toString, strings from other
// sources) must give what its flat copy gives, through every export. The
// add-on reads strings through Node-API, which may take a different road for
// each shape; a surrogate pair split across the two halves of a
// concatenation must still be one character. The flat copies themselves give
// what the literal algorithm gives for their UTF-8 form.

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { Worker } = require('node:worker_threads');

const { backends } = require('./helpers/backends');
const literal = require('../reference/replace-all');
const { utf8Form } = require('./helpers/texts');

const TEXTS = {
  ascii: 'async function main() { const x = await service.get(); return x; } (the end.',
  latin1: 'café the thé, naïve (the) façade for résumé.  and  \n\n\n ÿ\u0080 with, ',
  twoByte: 'x ⟲ y ƒ(a) 🙂 the 日本語 (interface) implementation. ⊕ ◊ ↹ 𝄞 that,',
  surrogates: 'lone \uD800 high, \uDC00 low, the\uD83D. (\uDE42the pair 🙂 reversed ' +
    '\uDE42\uD83D end \uDBFF\uDFFF\uD800',
};

// A flat, sequential copy of the same code units, in the narrowest form
// (JSON.stringify escapes lone surrogates and JSON.parse restores them).
function flat(s) {
  return JSON.parse(JSON.stringify(s));
}

// Each backend in turn, with the same cases.
for (const { name, codec, skip } of backends()) describe(name, { skip }, () => {
  function results(s) {
    let compressed;
    let decompressed;
    try {
      compressed = codec.compressText(s);
      decompressed = codec.decompressText(s);
    } catch (error) {
      return { threw: `${error.code}: ${error.message}` };
    }
    return {
      compressed,
      decompressed,
      roundTrip: codec.decompressText(compressed),
      tokens: codec.estimateTokens(s),
      ratio: codec.calculateCompressionRatio(s, compressed),
      ratioWithFlat: codec.calculateCompressionRatio(flat(s), s),
    };
  }

  function assertSameAsFlat(s, label) {
    assert.deepEqual(results(s), results(flat(s)), label);
  }

  // What the literal algorithm gives for the UTF-8 form (lone surrogates as
  // U+FFFD) of `s`.
  function assertLikeLiteral(s, label) {
    const text = utf8Form(s);
    assert.equal(codec.compressText(s), literal.compress(text), `${label}: compressText`);
    assert.equal(codec.decompressText(s), literal.decompress(text), `${label}: decompressText`);
  }

  // Shapes of one text, each a fresh string built at run time.
  function shapes(text) {
    const pad = '#'.repeat(24);
    const parent = pad + text + pad;
    const half = text.length >> 1;
    let rope = '';
    for (const unit of text.split('')) rope += unit;  // a deep, one-sided rope
    let balanced = [...text.split('')];
    while (balanced.length > 1) {
      const next = [];
      for (let i = 0; i < balanced.length; i += 2) next.push(balanced[i] + (balanced[i + 1] ?? ''));
      balanced = next;
    }
    const thin = text.slice(0, half) + text.slice(half);
    const table = {};
    table[thin] = true;  // internalizes the concatenation: it becomes a thin string
    return {
      literal: text,
      cons: text.slice(0, half) + text.slice(half),
      consOfSlices: parent.slice(24, 24 + half) + parent.slice(24 + half, -24),
      rope,
      balancedRope: balanced[0] ?? '',
      sliced: parent.slice(24, -24),
      substring: parent.substring(24, parent.length - 24),
      slicedOfCons: (pad + text.slice(0, half) + text.slice(half) + pad).slice(24, -24),
      thin,
      internalized: Object.keys({ [parent.slice(24, -24)]: 1 })[0],
      joined: text.split('').join(''),
      fromCharCodes: String.fromCharCode(...text.split('').map((c) => c.charCodeAt(0))),
      replaced: text.replace(/(.)/gs, '$1'),
      repeatedOnce: text.repeat(1),
      template: `${text.slice(0, 3)}${text.slice(3)}`,
      utf16leBuffer: Buffer.from(text, 'utf16le').toString('utf16le'),
      structuredClone: structuredClone(text),
      stringObjectValue: new String(text).valueOf(),
    };
  }

  test('every shape of every kind of text gives what its flat copy gives', () => {
    for (const [kind, text] of Object.entries(TEXTS)) {
      assertLikeLiteral(flat(text), kind);
      for (const [shape, s] of Object.entries(shapes(text))) {
        assert.equal(s, text, `${kind}/${shape} holds the same code units`);
        assertSameAsFlat(s, `${kind}/${shape}`);
      }
    }
  });

  test('a concatenation split at every position, surrogate pairs included', () => {
    for (const [kind, text] of Object.entries(TEXTS)) {
      const expected = results(flat(text));
      for (let k = 0; k <= text.length; k++) {
        const cons = text.slice(0, k) + text.slice(k);
        assert.deepEqual(results(cons), expected, `${kind} split at ${k}`);
      }
    }
  });

  // JavaScript strings may hold unpaired surrogates; UTF-8 cannot. Each lone
  // one reaches the codec as U+FFFD (three bytes), pairs stay whole.
  // [argument, compressText, decompressText, estimateTokens]
  const LONE_SURROGATES = [
    ['\uD800', '\uFFFD', '\uFFFD', 1],
    ['\uDC00', '\uFFFD', '\uFFFD', 1],
    ['\uDC00\uD800', '\uFFFD\uFFFD', '\uFFFD\uFFFD', 2],
    ['\uDE42\uD83D', '\uFFFD\uFFFD', '\uFFFD\uFFFD', 2],  // a pair reversed
    ['\uD83D\uDE42', '\uD83D\uDE42', '\uD83D\uDE42', 1],
    ['\uD83D\uDE42 the.', '\uD83D\uDE42 \u27F2.', '\uD83D\uDE42 the.', 3],
    ['a\uD800b\uDC00c', 'a\uFFFDb\uFFFDc', 'a\uFFFDb\uFFFDc', 3],
    ['a\uDC00 the b', 'a\uFFFD \u27F2 b', 'a\uFFFD the b', 3],
    ['the.\uD83D', '\u27F2.\uFFFD', 'the.\uFFFD', 2],
    ['x \uD800 y', 'x \uFFFD y', 'x \uFFFD y', 2],
    ['x \uD800 the \uDC00 y', 'x \uFFFD \u27F2 \uFFFD y', 'x \uFFFD the \uFFFD y', 4],
    ['\uD800\u27F2\uDC00', '\uFFFD\u27F2\uFFFD', '\uFFFDthe\uFFFD', 3],
  ];

  test('lone surrogates count and compress as U+FFFD, and results are well formed', () => {
    for (const [s, compressed, decompressed, tokens] of LONE_SURROGATES) {
      const where = JSON.stringify(s);
      assert.equal(codec.compressText(s), compressed, `compressText(${where})`);
      assert.equal(codec.decompressText(s), decompressed, `decompressText(${where})`);
      assert.equal(codec.estimateTokens(s), tokens, `estimateTokens(${where})`);
    }
    const text = TEXTS.surrogates;
    for (const s of Object.values(shapes(text))) {
      assert.deepEqual(results(s), results(text.toWellFormed()));
      assert.ok(codec.compressText(s).isWellFormed());
      assert.ok(codec.decompressText(s).isWellFormed());
    }
  });

  test('external strings made by Buffer#toString, their slices and concatenations', () => {
    // Just longer than Node's threshold for external strings (0xFBEE9 units).
    const units = 0xFBEE9 + 4096;
    const sources = [
      ['ascii', 'latin1', TEXTS.ascii],
      ['ascii', 'ascii', TEXTS.ascii],
      ['latin1', 'latin1', TEXTS.latin1],
      ['twoByte', 'utf16le', TEXTS.twoByte],
      ['twoByte', 'utf8', TEXTS.twoByte],
      ['surrogates', 'utf16le', TEXTS.surrogates],
    ];
    for (const [kind, encoding, text] of sources) {
      const content = text.repeat(Math.ceil(units / text.length));
      const external = Buffer.from(content, encoding).toString(encoding);
      assert.equal(external, content, `${kind} via ${encoding}`);
      assertLikeLiteral(external, `${kind} via ${encoding}`);
      const variants = {
        external,
        slice: external.slice(5, -7),
        cons: external.slice(0, 1000) + 'the end. ' + external.slice(1000),
      };
      for (const [shape, s] of Object.entries(variants)) {
        assertSameAsFlat(s, `${kind} via ${encoding}: ${shape}`);
      }
    }
  });

  test('strings that crossed from another thread give the same results', async () => {
    const worker = new Worker(`
      const { parentPort } = require('node:worker_threads');
      parentPort.once('message', (texts) => parentPort.postMessage(
        texts.map((t) => t.slice(0, 5) + t.slice(5))));
    `, { eval: true });
    const sent = Object.values(TEXTS);
    worker.postMessage(sent);
    const [received] = await Promise.all([
      new Promise((resolve) => worker.once('message', resolve)),
      new Promise((resolve) => worker.once('exit', resolve)),
    ]);
    for (let i = 0; i < sent.length; i++) {
      assert.equal(received[i], sent[i]);
      assertSameAsFlat(received[i], `from a worker: ${i}`);
    }
  });
});
