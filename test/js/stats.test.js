'use strict';
// glyph-codec/stats: the counts against the tokenizers on the whole text, the
// streamed counts against the whole-text ones, the optional dependency loaded
// only when asked for, and a clear error without it.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Readable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const native = require('../..');
const { compressionStats, TOKENIZERS } = require('../../lib/entry/stats.js');
const { createStatsStream } = require('../../lib/stats-stream.js');
const { rng, randomText, splitRandomly, fixture } = require('./helpers/texts.js');

const ROOT = path.join(__dirname, '..', '..');
const SAMPLE = path.join(ROOT, 'docs', 'examples', 'sample.txt');
const PLAIN = { disallowedSpecial: new Set() };
const percent = (before, after) => (before === 0 ? 0 : (100 * (after - before)) / before);

// What compressionStats must give, from the tokenizer package itself and the
// five native functions.
function expected(text, tokenizer) {
  const compressed = native.compressText(text);
  const [bytesBefore, bytesAfter] = [Buffer.byteLength(text), Buffer.byteLength(compressed)];
  const [estBefore, estAfter] = [native.estimateTokens(text), native.estimateTokens(compressed)];
  let [before, after] = [estBefore, estAfter];
  if (tokenizer !== 'estimate') {
    const { encode } = require(`gpt-tokenizer/encoding/${tokenizer}`);
    [before, after] = [encode(text, PLAIN).length, encode(compressed, PLAIN).length];
  }
  const real = { tokensBefore: before, tokensAfter: after, tokensDifference: after - before,
    tokensPercent: percent(before, after), tokensSaved: before - after };
  return {
    tokenizer,
    bytesBefore,
    bytesAfter,
    bytesDifference: bytesAfter - bytesBefore,
    bytesPercent: percent(bytesBefore, bytesAfter),
    estimatedTokensBefore: estBefore,
    estimatedTokensAfter: estAfter,
    estimatedTokensDifference: estAfter - estBefore,
    estimatedTokensPercent: percent(estBefore, estAfter),
    ...real,
    ratio: native.calculateCompressionRatio(text, compressed),
  };
}

const TEXTS = [
  '',
  'a',
  'x the y',
  'naïve café, 東京の天気 — ok 🙂\u00a0and\u3000the end.\n',   // non-ASCII
  'ƒ(x) { ↩ x; } ⟲ ⊕ → ← ◊ ↹ ✓ ⟳ ⇒ ⚡ ⏳ ⟵ ⟶ ℐ ℑ ⚍ ⚁',           // every glyph
  native.compressText(fixture('code.txt').toString()),          // a compressed text
  fixture('prose.txt').toString(),
  fixture('code.txt').toString(),
  'the <|endoftext|> and <|im_start|>this<|im_end|>',           // special tokens, as text
  '\r\n\t  \n\n\n 1234567 the\v\f',
];

test('compressionStats counts what each tokenizer counts on the whole text', () => {
  assert.deepEqual(TOKENIZERS, ['estimate', 'o200k_base', 'o200k_harmony', 'cl100k_base', 'p50k_base',
    'p50k_edit', 'r50k_base', 'gpt2']);
  assert.ok(Object.isFrozen(TOKENIZERS));
  for (const tokenizer of TOKENIZERS) {
    for (const text of TEXTS) {
      assert.deepEqual(compressionStats(text, { tokenizer }), expected(text, tokenizer),
        `${tokenizer}: ${JSON.stringify(text.slice(0, 40))}`);
    }
  }
  // The default is the estimate.
  assert.deepEqual(compressionStats('x the y'), expected('x the y', 'estimate'));
  assert.deepEqual(compressionStats('x the y', {}), expected('x the y', 'estimate'));
});

test('arguments are checked', () => {
  for (const bad of [undefined, null, 42, Buffer.from('x'), { toString: () => 'x' }]) {
    assert.throws(() => compressionStats(bad), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' });
  }
  assert.throws(() => compressionStats('x', 'o200k_base'), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' });
  for (const tokenizer of ['O200K_BASE', 'gpt-4o', '', 42, null]) {
    assert.throws(() => compressionStats('x', { tokenizer }), {
      name: 'RangeError', code: 'ERR_UNKNOWN_TOKENIZER', message: /^unknown tokenizer .* \(one of estimate, o200k_base, /,
    });
  }
});

// Writes `pieces` into a stats stream and returns its report.
async function streamed(pieces, options) {
  const stream = createStatsStream(options);
  await pipeline(Readable.from(pieces, { objectMode: false }), stream);
  return stream.result();
}

test('streamed in blocks, the counts are those of the whole text', async () => {
  const random = rng(0x57a7);
  const parts = [fixture('prose.txt').toString(), fixture('code.txt').toString(), TEXTS[3], TEXTS[4]];
  for (let size = 0; size < 150000;) {
    const t = randomText(random, 30) + (random() < 0.7 ? '\n' : '. ');
    parts.push(t, random() < 0.05 ? TEXTS[3] : '');
    size += t.length;
  }
  const text = parts.join('');
  const bytes = Buffer.from(text);
  for (const tokenizer of ['estimate', 'o200k_base', 'cl100k_base', 'r50k_base']) {
    const whole = compressionStats(text, { tokenizer });
    for (const chunkSize of [64, 4096, 65536]) {
      const blocks = [];
      const report = await streamed(splitRandomly(bytes, random, 3 * chunkSize),
        { tokenizer, chunkSize, onProgress: (before) => blocks.push(before) });
      assert.deepEqual(report, whole, `${tokenizer}, blocks of ${chunkSize}`);
      assert.ok(blocks.length > bytes.length / (4 * chunkSize), `${tokenizer}: ${blocks.length} blocks`);
      assert.equal(blocks.at(-1), bytes.length);
    }
  }
  assert.deepEqual(await streamed([], { tokenizer: 'o200k_base' }), compressionStats('', { tokenizer: 'o200k_base' }));
});

test('a stream with no place to cut within maxBuffer fails with a clear error', async () => {
  // Compression may cut between any two "é", a tokenizer nowhere.
  const text = 'é'.repeat(200);
  assert.deepEqual(await streamed([text], { chunkSize: 16, maxBuffer: 100 }), compressionStats(text));
  await assert.rejects(streamed([text], { tokenizer: 'o200k_base', chunkSize: 16, maxBuffer: 100 }), {
    code: 'ERR_NO_SAFE_CUT',
    message: 'found no place within 100 bytes from byte offset 0 where the input can be split without ' +
      'changing its compression or its o200k_base token count',
  });
  await assert.rejects(streamed([Buffer.from([0x61, 0xff])], { tokenizer: 'cl100k_base' }),
    { code: 'ERR_INVALID_UTF8', offset: 1 });
});

// Runs node with a preload that reports, at exit, which files of the
// tokenizer package were loaded.
function loadedTokenizerFiles(args, env = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-lazy-'));
  try {
    const report = path.join(dir, 'loaded.json');
    const probe = path.join(dir, 'probe.js');
    fs.writeFileSync(probe, `process.on('exit', () => require('node:fs').writeFileSync(${JSON.stringify(report)},
      JSON.stringify(Object.keys(require.cache).filter((f) => f.includes('gpt-tokenizer')))));\n`);
    const r = spawnSync(process.execPath, ['--require', probe, ...args],
      { cwd: ROOT, encoding: 'utf8', env: { ...process.env, ...env } });
    assert.equal(r.status, 0, `${args.join(' ')}: ${r.stderr}`);
    return JSON.parse(fs.readFileSync(report, 'utf8'));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('the tokenizer package is loaded only for a real count', () => {
  const bin = path.join(ROOT, 'lib', 'entry', 'glyph-codec.js');
  const compressed = path.join(os.tmpdir(), `glyph-codec-lazy-${process.pid}.gc`);
  try {
    for (const args of [['compress', SAMPLE, '-o', compressed], ['decompress', compressed], ['stats', SAMPLE],
      ['stats', '--json', SAMPLE], ['stats', '--tokenizer', 'estimate', SAMPLE]]) {
      assert.deepEqual(loadedTokenizerFiles([bin, ...args]), [], args.join(' '));
    }
  } finally {
    fs.rmSync(compressed, { force: true });
  }
  assert.notDeepEqual(loadedTokenizerFiles([bin, 'stats', '--tokenizer', 'o200k_base', SAMPLE]), []);
  const api = (tokenizer) => ['-e', `const s = require('glyph-codec/stats');
    require('glyph-codec/stream');
    s.compressionStats('x the y', { tokenizer: ${JSON.stringify(tokenizer)} });`];
  assert.deepEqual(loadedTokenizerFiles(api('estimate')), []);
  assert.notDeepEqual(loadedTokenizerFiles(api('cl100k_base')), []);
});

test('without the tokenizer package: one line that says how to install it, exit status 2', (t) => {
  // A copy of the package's JavaScript with no node_modules anywhere above
  // it, loading the add-on built here.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-no-tokenizer-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const copy = path.join(dir, 'glyph-codec');
  for (const entry of ['lib', 'docs', 'package.json']) {
    fs.cpSync(path.join(ROOT, entry), path.join(copy, entry), { recursive: true });
  }
  try {
    require.resolve('gpt-tokenizer', { paths: [copy] });
    t.skip('gpt-tokenizer can be found from the temporary directory');
    return;
  } catch {
    // As it should be.
  }
  const env = { ...process.env, HOME: dir };
  delete env.NODE_PATH;
  env.GLYPH_CODEC_ADDON = require('./fixtures/addons').ADDON;
  env.GLYPH_CODEC_BYTES_ADDON = require('./fixtures/addons').BYTES_ADDON;
  const run = (args) => spawnSync(process.execPath, args, { cwd: copy, env, encoding: 'utf8' });

  const out = path.join(dir, 'out.txt');
  for (const tokenizer of ['o200k_base', 'cl100k_base']) {
    const r = run(['lib/entry/glyph-codec.js', 'stats', '--tokenizer', tokenizer, 'docs/examples/sample.txt', '-o', out]);
    assert.equal(r.status, 2);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, `glyph-codec: the ${tokenizer} tokenizer needs the gpt-tokenizer package, ` +
      'which is not installed: npm install gpt-tokenizer\n');
    assert.equal(fs.existsSync(out), false);
  }
  // Everything else works as before.
  const stats = run(['lib/entry/glyph-codec.js', 'stats', '--json', 'docs/examples/sample.txt']);
  assert.equal(stats.status, 0, stats.stderr);
  assert.deepEqual(JSON.parse(stats.stdout), { file: 'docs/examples/sample.txt',
    ...compressionStats(fs.readFileSync(SAMPLE, 'utf8')) });
  const api = run(['-e', `const { compressionStats } = require('./lib/entry/stats.js');
    console.log(compressionStats('x the y').bytesAfter);
    try { compressionStats('x', { tokenizer: 'o200k_base' }); } catch (err) { console.log(err.code); }`]);
  assert.equal(api.stdout, '7\nERR_TOKENIZER_NOT_INSTALLED\n', api.stderr);
});
