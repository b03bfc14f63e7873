'use strict';
// The coded errors as callers see them: code, class and message of each, from
// the one table in lib/errors.mjs, the same through its CommonJS face and as
// an ES module; the command's file errors; and no coded error made anywhere
// else in lib/.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { PassThrough, Writable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { codes, callError, FileError, fileError, reportAgainst, pipelineError } = require('../../lib/errors.js');

const LIB = path.join(__dirname, '..', '..', 'lib');

// code, arguments, class, message, own properties besides `code`.
const TABLE = [
  ['ERR_INVALID_ARG_TYPE', ['text', 'a string', null], TypeError,
    'The "text" argument must be a string; received null'],
  ['ERR_INVALID_ARG_TYPE', ['options', 'an object', 5], TypeError,
    'The "options" argument must be an object; received number'],
  ['ERR_OUT_OF_RANGE', ['chunkSize', 0], RangeError,
    'The "chunkSize" option must be a positive integer; received 0'],
  ['ERR_INVALID_UTF8', [7, 'byte 0xff'], Error, 'invalid UTF-8 at byte offset 7 (byte 0xff)', { offset: 7 }],
  ['ERR_UNPAIRED_SURROGATE', [3], Error,
    'unpaired surrogate in string input at byte offset 3; it has no UTF-8 form', { offset: 3 }],
  ['ERR_NO_SAFE_CUT', [5, 2 * 1024 * 1024], Error,
    'found no safe place to split the input within 2 MiB from byte offset 5: a stretch that long of ' +
    'nothing but lower-case letters and spaces, or of nothing but line feeds, cannot be streamed ' +
    '(compressText takes it whole)', { offset: 5 }],
  ['ERR_NO_SAFE_CUT', [5, 1000, 'cl100k_base'], Error,
    'found no place within 1000 bytes from byte offset 5 where the input can be split without ' +
    'changing its compression or its cl100k_base token count', { offset: 5 }],
  ['ERR_BAD_STATS_REPORT', [2, 'not a stats report'], Error, 'line 2: not a stats report', { line: 2 }],
  ['ERR_UNKNOWN_TOKENIZER', ['nope', ['estimate', 'gpt2']], RangeError,
    "unknown tokenizer 'nope' (one of estimate, gpt2)"],
  ['ERR_TOKENIZER_NOT_INSTALLED', ['o200k_base', 'gpt-tokenizer'], Error,
    'the o200k_base tokenizer needs the gpt-tokenizer package, which is not installed: ' +
    'npm install gpt-tokenizer'],
  ['ERR_TOKENIZER_TOO_OLD', ['gpt2', 'gpt-tokenizer', '3.0.0', 4], Error,
    'the gpt2 tokenizer is not in gpt-tokenizer 3.0.0: npm install gpt-tokenizer@4'],
  ['ERR_GLYPH_CODEC_NOT_BUILT', ['no native add-on could be loaded', 'linux-x64', ['a: not found']], Error,
    'glyph-codec: no native add-on could be loaded for linux-x64; tried:\n  a: not found\n' +
    'Build it from source (needs CMake 3.20 or later, a C++20 compiler and make or ninja): run ' +
    '`npx glyph-codec build` in the project that depends on it, or `npm run build` in a source checkout'],
  ['ERR_GLYPH_CODEC_OUT_OF_MEMORY', [4096], RangeError, 'memory allocation of 4096 bytes failed'],
  ['ERR_BUFFER_TOO_LARGE', [2 ** 32], RangeError, 'Cannot create a Buffer larger than 0x100000000 bytes'],
  ['ERR_GLYPH_CODEC_NOT_INITIALIZED', [], Error, 'glyph-codec/wasm: call and await init() before the first call'],
  ['ERR_GLYPH_CODEC_WASM_NOT_FOUND', ['http://h/glyph_codec.wasm', 'HTTP status 404'], Error,
    'glyph-codec/wasm: could not load glyph_codec.wasm from http://h/glyph_codec.wasm (HTTP status 404); ' +
    'serve the file that glyph-codec/glyph_codec.wasm names and pass its URL to init()'],
];

function checkTable(table) {
  for (const [code, args, Base, message, props = {}] of TABLE) {
    const err = new table[code](...args);
    assert.ok(err instanceof Base && err instanceof Error, code);
    assert.equal(err.name, Base.name, code);
    assert.deepEqual({ ...err }, { code, ...props }, code);
    assert.equal(err.message, message, code);
  }
  assert.deepEqual(Object.keys(table).sort(), [...new Set(TABLE.map(([code]) => code))].sort());
}

test('every code has its class, message and properties, in CommonJS and as an ES module', async () => {
  checkTable(codes);
  checkTable((await import('../../lib/errors.mjs')).codes);
});

test('the errors thrown through the API come from the table', async () => {
  const { compressionStats } = require('../../lib/entry/stats.js');
  assert.throws(() => compressionStats(1), codes.ERR_INVALID_ARG_TYPE);
  assert.throws(() => compressionStats('x', 'o200k_base'), codes.ERR_INVALID_ARG_TYPE);
  assert.throws(() => compressionStats('x', { tokenizer: 'nope' }), codes.ERR_UNKNOWN_TOKENIZER);
  const wasm = await import('../../lib/entry/wasm.mjs');
  assert.throws(() => wasm.compressText('x'), { code: 'ERR_GLYPH_CODEC_NOT_INITIALIZED', name: 'Error' });
  const err = callError('StringExpected', 'm');
  assert.equal(Object.getPrototypeOf(err), Error.prototype);
  assert.deepEqual({ ...err }, { code: 'StringExpected' });
});

test('no file of lib/ but the error modules sets a code on an error', () => {
  const files = fs.readdirSync(LIB, { recursive: true })
    .filter((f) => /\.(m?js)$/.test(f) && !/^errors\.m?js$/.test(f));
  for (const file of files) {
    const source = fs.readFileSync(path.join(LIB, file), 'utf8');
    assert.doesNotMatch(source, /\.code\s*=[^=]/, file);
  }
});

test('a file error keeps its cause, its code and the first file named', async () => {
  const cause = Object.assign(new Error('EPIPE: broken pipe, write'), { code: 'EPIPE', syscall: 'write' });
  const err = fileError('out.txt', cause);
  assert.ok(err instanceof FileError);
  assert.equal(err.cause, cause);
  assert.equal(err.code, 'EPIPE');
  assert.equal(err.message, cause.message);
  assert.equal(fileError('other', err), err);
  assert.equal(new FileError('f', 'text').message, 'text');
  assert.equal(pipelineError(cause), cause, 'an error no stream reported has no file');

  // The stream that fails first names the file, even when the pipeline hands
  // the same error to the others as it tears them down.
  const source = reportAgainst(new PassThrough(), 'in.txt');
  const sink = reportAgainst(new Writable({ write(chunk, enc, cb) { cb(cause); } }), 'out.txt');
  source.end('data');
  const failed = await pipeline(source, sink).catch(pipelineError);
  assert.ok(failed instanceof FileError);
  assert.equal(failed.file, 'out.txt');
  assert.equal(failed.cause, cause);
});
