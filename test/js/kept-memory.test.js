'use strict';
// What a thread keeps between calls is bounded: after calls on 75 MB and a
// collection the process is back near where it started (it kept some 216 MiB
// when each kept buffer could grow to 160 MiB).

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const test = require('node:test');

// The sanitizer run preloads ASan, which holds freed memory in quarantine:
// resident memory then says nothing about what the add-on keeps.
// Under an emulator it is the emulator's memory that is measured.
const { EMULATED } = require('./fixtures/addons');
const SKIP = (/asan/.test(process.env.LD_PRELOAD || '') &&
  'ASan keeps freed memory in quarantine, so resident memory says nothing here') ||
  (EMULATED && `resident memory under ${EMULATED} emulation is the emulator's`) || false;

const fs = require('node:fs');
const { WASM } = require('./fixtures/addons');
const { backends } = require('./helpers/backends');

// The WebAssembly backend is the package with its native binaries passed
// over, as on a platform without them.
for (const [name, env] of [['the native add-on', {}],
  ['the WebAssembly backend', { GLYPH_CODEC_NO_NATIVE: '1' }]]) {
  const skip = SKIP || (env.GLYPH_CODEC_NO_NATIVE && !fs.existsSync(WASM) && `${WASM} is not built`);
  test(`after a 75 MB call and a GC, a thread holds less than 16 MiB more than before: ${name}`, { skip }, () => {
    const out = execFileSync(process.execPath, ['--expose-gc', path.join(__dirname, 'fixtures', 'kept-memory.js'),
      require.resolve('../..')], { encoding: 'utf8', timeout: 120_000, env: { ...process.env, ...env } });
    const { keptMiB } = JSON.parse(out);
    assert.ok(keptMiB < 16, `${keptMiB.toFixed(1)} MiB kept`);
  });
}

// A regular expression that matches the caller's text leaves it in the
// engine's legacy RegExp.input (and lastMatch, leftContext...) until another
// match anywhere: a decompressText of 80 MB kept 152 MiB that way.
test('no call leaves the caller\'s text in the legacy RegExp statics', () => {
  for (const { name, codec, skip } of backends()) {
    if (skip) continue;
    for (const text of ['x the y', 'ƒ(x) { ↩ ⟲ end; }', 'plain text, no glyph', 'lone \uD800 half ⟲']) {
      /(?:)/.test('');
      codec.decompressText(text);
      codec.compressText(text);
      codec.estimateTokens(text);
      codec.calculateCompressionRatio(text, text);
      assert.equal(RegExp.input, '', `${name}: ${JSON.stringify(text)}`);
    }
  }
});

// Node.js frees an external Buffer's memory only in a later turn of the event
// loop, so a loop that never yields would hold every handed-over result (it
// reached 2.1 GB after 500 calls on 4 MiB): past a bound the results are the
// host's own Buffers, which the collector frees at once.
test('a synchronous loop of large byte results holds a bounded amount', { skip: SKIP }, () => {
  const script = `
    const bytes = require(process.argv[1]);
    const input = Buffer.from('x the y and the end, '.repeat(150000));  // 3.2 MB
    const packed = bytes.compressBytes(input);
    const before = process.memoryUsage().rss;
    let peak = before;
    for (let i = 0; i < 150; ++i) {
      bytes.compressBytes(input);
      bytes.decompressBytes(packed);
      peak = Math.max(peak, process.memoryUsage().rss);
    }
    process.stdout.write(JSON.stringify({ grownMiB: (peak - before) / 2 ** 20 }));`;
  const out = execFileSync(process.execPath, ['-e', script, require.resolve('../../lib/entry/bytes.js')],
    { encoding: 'utf8', timeout: 120_000 });
  const { grownMiB } = JSON.parse(out);
  // 300 results of about 3 MB: 900 MiB if all were held.
  assert.ok(grownMiB < 600, `${grownMiB.toFixed(0)} MiB more at the peak`);
});
