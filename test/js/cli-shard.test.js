'use strict';
// Sharding with GNU parallel: cut only after a line feed that is followed by
// something else, the shards' outputs in order (-k) are the whole file's
// output, byte for byte, and the shards' stats reports add up to the whole
// file's with `stats --sum`.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const native = require('../..');
const { fixture } = require('./helpers/texts.js');
const { BIN } = require('./helpers/cli.js');

// GNU parallel runs without the environment's LD_PRELOAD (the sanitizer
// run's ASan runtime); each job, the command, gets it back.
const toolEnv = { ...process.env, GC_PRELOAD: process.env.LD_PRELOAD || '' };
delete toolEnv.LD_PRELOAD;
// Its own files (~/.parallel) go to a temporary directory, not the user's home.
const parallelHome = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-parallel-'));
toolEnv.PARALLEL_HOME = parallelHome;
test.after(() => fs.rmSync(parallelHome, { recursive: true, force: true }));
const hasParallel = process.platform !== 'win32' &&
  spawnSync('parallel', ['--version'], { encoding: 'utf8', env: toolEnv }).stdout?.startsWith('GNU parallel');

// Cuts after a line feed that is followed by a byte other than a line feed.
const SAFE = ['--regexp', '--recend', '\\n', '--recstart', '[^\\n]'];

function sharded(args, input) {
  const r = spawnSync('parallel', args, {
    input, maxBuffer: 1 << 28,
    env: { ...toolEnv, NODE: process.execPath, BIN },
  });
  assert.equal(r.status, 0, `parallel ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

test('sharded output is byte-identical to the whole file\'s, at several block sizes', {
  skip: hasParallel ? false : 'GNU parallel is not installed (Debian package "parallel")',
  timeout: 120000,
}, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-shard-'));
  try {
    // Long runs of line feeds and of spaces, lines that start with either,
    // words that end a line and begin the next.
    const runs = ['the end\n', '\n'.repeat(40), '   the function\n', ' '.repeat(300), '\n\n\nthe\n',
      '(the\n', 'and this.\n\n'].join('').repeat(40);
    const text = fixture('prose.txt').toString() + runs + fixture('code.txt').toString() + '\n'.repeat(9);
    const file = path.join(dir, 'in.txt');
    fs.writeFileSync(file, text);
    const compressed = Buffer.from(native.compressText(text));
    const packed = path.join(dir, 'in.glyph');
    fs.writeFileSync(packed, compressed);
    const whole = JSON.parse(spawnSync(process.execPath, [BIN, 'stats', '--json', file]).stdout);
    const node = ['LD_PRELOAD="$GC_PRELOAD"', '"$NODE"', '"$BIN"'];
    for (const block of ['2k', '16k']) {
      const k = ['-k', '--block', block];
      assert.ok(sharded(['--pipe', ...k, ...SAFE, ...node, 'compress'], text).equals(compressed), `--pipe ${block}`);
      assert.ok(sharded(['--pipepart', '-a', file, ...k, ...SAFE, ...node, 'compress'], '').equals(compressed),
        `--pipepart ${block}`);
      // Any line end is a safe cut for decompression.
      assert.equal(sharded(['--pipe', ...k, ...node, 'decompress'], compressed).toString(),
        native.decompressText(compressed.toString()), `decompress ${block}`);
      const reports = sharded(['--pipe', ...k, ...SAFE, ...node, 'stats', '--json'], text);
      assert.ok(reports.toString().trim().split('\n').length > 1, `one shard only at ${block}`);
      const sum = spawnSync(process.execPath, [BIN, 'stats', '--sum', '--json'], { input: reports });
      assert.equal(sum.status, 0, String(sum.stderr));
      assert.deepEqual(JSON.parse(sum.stdout), { ...whole, file: '-' }, `stats ${block}`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('stats --sum adds reports of one tokenizer and refuses anything else by line', async () => {
  const report = (tokenizer, before, after, tokens) => JSON.stringify({
    file: 'x', tokenizer, bytesBefore: before, bytesAfter: after, tokensBefore: tokens, tokensAfter: tokens,
  });
  const run = (input, ...args) => spawnSync(process.execPath, [BIN, 'stats', '--sum', ...args], { input, encoding: 'utf8' });
  const ok = run(`${report('o200k_base', 10, 7, 3)}\n\n${report('o200k_base', 5, 5, 2)}\n`, '--json');
  assert.equal(ok.status, 0, ok.stderr);
  const sum = JSON.parse(ok.stdout);
  assert.deepEqual([sum.tokenizer, sum.bytesBefore, sum.bytesAfter, sum.tokensBefore, sum.tokensAfter, sum.ratio],
    ['o200k_base', 15, 12, 5, 5, 1 - 12 / 15]);
  // The estimate comes from the summed bytes, not from the shards' estimates.
  const est = JSON.parse(run(`${report('estimate', 5, 5, 2)}\n${report('estimate', 3, 3, 1)}`, '--json').stdout);
  assert.deepEqual([est.estimatedTokensBefore, est.tokensBefore], [2, 2]);
  for (const [input, message] of [
    ['{"x":1}\n', 'line 1: not a stats report'],
    [`${report('estimate', 1, 1, 1)}\nnot json\n`, 'line 2: not a stats report'],
    [`${report('estimate', 1, 1, 1)}\n${report('gpt2', 1, 1, 1)}`, 'line 2: counted with gpt2, the lines before with estimate'],
    [report('estimate', -1, 1, 1), 'line 1: not a stats report'],
  ]) {
    const r = run(input);
    assert.equal(r.status, 1, input);
    assert.match(r.stderr, new RegExp(`^glyph-codec: <stdin>: ${message}`), input);
  }
  const usage = spawnSync(process.execPath, [BIN, 'compress', '--sum'], { encoding: 'utf8' });
  assert.equal(usage.status, 2);
});
