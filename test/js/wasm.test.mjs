// The WebAssembly backend beside the native add-on: the same descriptor but
// for its own backend identifier, the same refusals of non-strings (code,
// message, or the very exception a caller's code threw), and the ES module
// subpath glyph-codec/wasm with its asynchronous initialisation.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import vm from 'node:vm';

import { createCodec } from '../../lib/wasm-codec.mjs';

const require = createRequire(import.meta.url);
const native = require('../..');
const { backends } = require('./helpers/backends.js');
const { WASM } = require('./fixtures/addons.js');

const wasm = backends().find((b) => b.name === 'wasm-core');

function outcome(call) {
  try {
    return { value: call() };
  } catch (error) {
    return { error, code: error.code, message: error.message, isError: error instanceof Error };
  }
}

describe('the WebAssembly backend', { skip: wasm.skip }, () => {
  const codec = wasm.codec;

  test('describes itself as the native add-on does, as "wasm-core"', () => {
    const info = codec.getCompressionInfo();
    assert.deepEqual(Object.keys(info), ['version', 'backend', 'capabilities']);
    assert.deepEqual({ ...info, backend: 'cpp-addon' }, native.getCompressionInfo());
    assert.equal(info.backend, 'wasm-core');
    assert.notEqual(codec.getCompressionInfo().capabilities, info.capabilities);
    assert.deepEqual(Object.keys(codec), Object.keys(native));
    for (const [key, fn] of Object.entries(codec)) assert.equal(fn.name, key);
  });

  test('refuses what the native add-on refuses, with the same code and message', () => {
    const thrown = new Error('from toJSON');
    const named = Object.defineProperty(() => {}, 'name', { get() { throw thrown; } });
    const values = [undefined, null, true, false, 0, -0, 42.5, NaN, -Infinity, 10n, Symbol('s'),
      {}, [1, 'a', null], { a: { b: [] } }, new String('x'), new Number(3), () => {},
      function parse() {}, class Parser {}, { toJSON: () => undefined }, { toJSON() { throw thrown; } },
      named, Object.defineProperty(() => {}, 'name', { value: 7 }),
      Object.defineProperty(() => {}, 'name', { value: 'a\uD800b' }), { s: 'lone \uDC00' }];
    for (const value of values) {
      for (const call of [(c) => c.compressText(value), (c) => c.decompressText(value),
        (c) => c.estimateTokens(value), (c) => c.calculateCompressionRatio(value, 'x'),
        (c) => c.calculateCompressionRatio('x', value)]) {
        const [a, b] = [outcome(() => call(codec)), outcome(() => call(native))];
        const label = `${call} with ${typeof value}`;
        assert.equal(a.isError, true, label);
        assert.equal(a.code, b.code, label);
        assert.equal(a.message, b.message, label);
        if (b.error === thrown) assert.equal(a.error, thrown, label);
      }
    }
  });

  test('without Node.js to ask, tells Error objects apart as the engine does', () => {
    // What a browser gets: no util.types.isNativeError, no Buffer.
    const { text, bytes } = createCodec(new WebAssembly.Instance(new WebAssembly.Module(fs.readFileSync(WASM)), {}));
    const thrownBy = (thrown) => outcome(() => text.compressText({ toJSON() { throw thrown; } }));
    for (const error of [new RangeError('r'), vm.runInNewContext('new Error("other realm")')]) {
      assert.equal(thrownBy(error).error, error);
    }
    for (const [thrown, message] of [[Object.create(Error.prototype), 'Error'],
      [new Proxy(new Error('inside'), {}), 'Error: inside']]) {
      assert.deepEqual([thrownBy(thrown).code, thrownBy(thrown).message], ['GenericFailure', message]);
      assert.equal(outcome(() => native.compressText({ toJSON() { throw thrown; } })).message, message);
    }
    const result = bytes.compressBytes(new Uint8Array(Buffer.from('x the y')));
    assert.equal(Object.getPrototypeOf(result), Uint8Array.prototype);
    assert.equal(Buffer.from(result).toString(), 'x ⟲ y');
  });

  test('an instance that a call of any kind grew is replaced on the next call', () => {
    const module = new WebAssembly.Module(fs.readFileSync(WASM));
    let made = 0;
    const renew = () => {
      made++;
      return new WebAssembly.Instance(module, {});
    };
    const { text, bytes } = createCodec(new WebAssembly.Instance(module, {}), { renew });
    const large = Buffer.alloc(12 << 20, 'the function of this ');
    const packed = native.compressText(large.toString());
    const calls = [() => text.compressText('a the b'), () => bytes.compressBytes(Buffer.from('a the b')),
      () => bytes.decompressBytes(Buffer.from('a ⟲ b')), () => bytes.compressAsync(Buffer.from('a the b'))()];
    assert.equal(made, 0);
    for (const grow of [() => bytes.compressBytes(large), () => bytes.decompressBytes(Buffer.from(packed)),
      () => text.decompressText(packed)]) {
      const before = made;
      grow();
      calls.forEach((call) => call());
      assert.equal(made, before + 1);
    }
    assert.equal(Buffer.from(bytes.compressBytes(large)).toString(), packed);
  });

  test('has no imports: it needs nothing from its host', () => {
    const module = new WebAssembly.Module(fs.readFileSync(WASM));
    assert.deepEqual(WebAssembly.Module.imports(module), []);
  });
});

describe('glyph-codec/wasm', { skip: wasm.skip }, () => {
  test('throws a clear error before init, and gives the native results after it', async () => {
    const module = await import('glyph-codec/wasm');
    assert.throws(() => module.compressText('the'), { code: 'ERR_GLYPH_CODEC_NOT_INITIALIZED' });
    // A failed load can be tried again.
    await assert.rejects(module.default(pathToFileURL(`${WASM}.missing`)));
    await Promise.all([module.default(pathToFileURL(WASM)), module.default()]);
    const text = 'export const the = async function () { return await service.get(); }  \n\n\n';
    assert.equal(module.compressText(text), native.compressText(text));
    assert.equal(module.decompressText(native.compressText(text)),
      native.decompressText(native.compressText(text)));
    assert.equal(module.estimateTokens(text), native.estimateTokens(text));
    assert.equal(module.calculateCompressionRatio(text, 'x'),
      native.calculateCompressionRatio(text, 'x'));
    assert.equal(module.getCompressionInfo().backend, 'wasm-core');
  });

  test('copies strings as UTF-16 where the runtime has a Buffer, but not on Deno, with the same results', async () => {
    // The entry as Node.js and Bun load it, with a Buffer class that counts
    // the calls of its UTF-16 methods; as Deno (whose Buffer copies a unit at
    // a time in JavaScript) and as a browser, the UTF-8 road.
    const calls = { ucs2Write: 0, ucs2Slice: 0, latin1Slice: 0 };
    class Counted {}
    Counted.from = (buffer) => Buffer.from(buffer);
    for (const name of Object.keys(calls)) {
      Counted.prototype[name] = function counted(...args) {
        calls[name]++;
        return Reflect.apply(Buffer.prototype[name], this, args);
      };
    }
    const long = native.compressText('the cat and the hat. '.repeat(4000));
    const cases = ['', 'x the y', 'caf\u00e9 the th\u00e9 (the) ', 'lone \uD800 the \uDC00', 'end\uD83D',
      '\uD83D\uDE42 the pair', '\u27F2 \u0192(x) \u2295', '\u27F2\u65e5', long, `${long}\u65e5`, `\uD800${long}`,
      'the  end\n\n\n\n'];
    const { createWasmEntry } = await import('../../lib/wasm-entry.mjs');
    const bytes = fs.readFileSync(WASM);
    for (const [runtime, Buffer, deno, utf16] of [['Node.js', Counted, undefined, true],
      ['Deno', Counted, { version: { deno: '2.0.0' } }, false], ['a browser', undefined, undefined, false]]) {
      for (const name of Object.keys(calls)) calls[name] = 0;
      const saved = Object.getOwnPropertyDescriptor(globalThis, 'Deno');
      if (deno) globalThis.Deno = deno;
      let entry;
      try {
        entry = createWasmEntry({ base: () => import.meta.url, instantiateDefault: () => {},
          ...(Buffer ? { Buffer: () => Buffer } : {}) });
        await entry.init(bytes);
      } finally {
        if (saved) Object.defineProperty(globalThis, 'Deno', saved);
        else delete globalThis.Deno;
      }
      for (const text of cases) {
        const label = `${runtime}: ${JSON.stringify(text.slice(0, 30))} of ${text.length} units`;
        assert.equal(entry.compressText(text), native.compressText(text), label);
        assert.equal(entry.decompressText(text), native.decompressText(text), label);
      }
      for (const value of [undefined, 7, { toJSON: () => 'x' }]) {
        for (const call of ['compressText', 'decompressText']) {
          const [a, b] = [outcome(() => entry[call](value)), outcome(() => native[call](value))];
          assert.deepEqual([a.code, a.message], [b.code, b.message], `${runtime}: ${call}(${typeof value})`);
        }
      }
      const used = Object.values(calls).every((n) => n > 0);
      assert.equal(used, utf16, `${runtime}: ${JSON.stringify(calls)}`);
    }
    // The entry itself (a fresh copy of it) takes the global Buffer's road.
    const global = globalThis.Buffer;
    let module;
    globalThis.Buffer = Counted;
    try {
      module = await import('../../lib/entry/wasm.mjs?fresh');
      await module.default(pathToFileURL(WASM));
    } finally {
      globalThis.Buffer = global;
    }
    for (const name of Object.keys(calls)) calls[name] = 0;
    assert.equal(module.compressText('x the y'), 'x \u27F2 y');
    assert.equal(calls.ucs2Write, 1);
  });
});

test('without String.prototype.toWellFormed (older browsers), lone surrogates still become U+FFFD', async () => {
  const { wellFormed } = await import('../../lib/wasm-refusals.mjs');
  const cases = ['', 'plain', '\uD800', '\uDC00', 'a\uD83D\uDE00b', 'a\uD83Db', '\uDE00\uD83D', 'x\uD800\uD800\uDC00y',
    '\uDBFF\uDFFF\uDC00', 'end\uD83D'];
  const own = Object.getOwnPropertyDescriptor(String.prototype, 'toWellFormed');
  const expected = cases.map((text) => text.toWellFormed());
  delete String.prototype.toWellFormed;
  try {
    assert.deepEqual(cases.map(wellFormed), expected);
  } finally {
    Object.defineProperty(String.prototype, 'toWellFormed', own);
  }
});
