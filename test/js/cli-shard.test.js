'use strict';
// Sharding with GNU parallel, as docs/command.md writes it: its recipe, run
// line by line, shards a corpus over several jobs, and the shards' outputs in
// order (-k) are the whole file's output, byte for byte; the shards' stats
// reports add up to the whole file's with `stats --sum`. Its cut options (cut
// only after a line feed that is followed by something else) hold at small
// block sizes too, on a text with long runs of line feeds and spaces.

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
// The hooks that name the sanitizer run's builds may be relative to this
// directory: the recipe runs in another.
for (const hook of ['GLYPH_CODEC_ADDON', 'GLYPH_CODEC_BYTES_ADDON']) {
  if (toolEnv[hook]) toolEnv[hook] = path.resolve(toolEnv[hook]);
}
// Its own files (~/.parallel) go to a temporary directory, not the user's home.
const parallelHome = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-parallel-'));
toolEnv.PARALLEL_HOME = parallelHome;
test.after(() => fs.rmSync(parallelHome, { recursive: true, force: true }));
const hasParallel = process.platform !== 'win32' &&
  spawnSync('parallel', ['--version'], { encoding: 'utf8', env: toolEnv }).stdout?.startsWith('GNU parallel');
const skip = hasParallel ? false : 'GNU parallel is not installed (Debian package "parallel")';

// The commands of the page's sharding block, a continued line joined, comments dropped.
function pageRecipe() {
  const page = fs.readFileSync(path.join(__dirname, '..', '..', 'docs', 'command.md'), 'utf8');
  const section = page.slice(page.indexOf('## Sharding with GNU parallel'));
  const block = /```sh\n([\s\S]*?)```/.exec(section)[1];
  return block.replace(/\\\n/g, ' ').split('\n').map((line) => line.replace(/(^|\s)#.*$/, '').trim())
    .filter(Boolean);
}

// The words of the cut options, between the block size and the command, as
// the shell gives them to parallel.
function pageCut() {
  const line = pageRecipe().find((l) => l.startsWith('parallel --pipepart') && / compress /.test(l));
  const words = /--block \S+ (.*?) glyph-codec /.exec(line)[1];
  const r = spawnSync('bash', ['-c', `printf '%s\\0' ${words}`], { encoding: 'utf8' });
  return r.stdout.split('\0').slice(0, -1);
}

// A directory whose `glyph-codec` notes each run in $GC_JOBS and runs the
// command under test.
function commandOnPath(dir) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'glyph-codec'),
    '#!/bin/sh\necho "$*" >> "$GC_JOBS"\nLD_PRELOAD="$GC_PRELOAD" exec "$NODE" "$BIN" "$@"\n', { mode: 0o755 });
  return bin;
}

function sharded(args, input) {
  const r = spawnSync('parallel', args, {
    input, maxBuffer: 1 << 28,
    env: { ...toolEnv, NODE: process.execPath, BIN },
  });
  assert.equal(r.status, 0, `parallel ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// Long runs of line feeds and of spaces, lines that start with either,
// words that end a line and begin the next.
const runs = ['the end\n', '\n'.repeat(40), '   the function\n', ' '.repeat(300), '\n\n\nthe\n',
  '(the\n', 'and this.\n\n'].join('').repeat(40);
const TEXT = fixture('prose.txt').toString() + runs + fixture('code.txt').toString() + '\n'.repeat(9);

test('the sharding recipe of the command page shards over several jobs and gives the whole file\'s output',
  { skip, timeout: 300000 }, () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-shard-'));
    try {
      // Three blocks of the recipe's 32M or more.
      const corpus = TEXT.repeat(Math.ceil((70 << 20) / TEXT.length));
      fs.writeFileSync(path.join(dir, 'corpus.txt'), corpus);
      const compressed = Buffer.from(native.compressText(corpus));
      const jobs = path.join(dir, 'jobs');
      const env = { ...toolEnv, NODE: process.execPath, BIN, GC_JOBS: jobs,
        PATH: `${commandOnPath(dir)}${path.delimiter}${process.env.PATH}` };
      const whole = spawnSync(process.execPath, [BIN, 'stats', '-q', 'corpus.txt'],
        { cwd: dir, encoding: 'utf8', env: { ...toolEnv, LD_PRELOAD: toolEnv.GC_PRELOAD } });
      assert.equal(whole.status, 0, whole.stderr);
      const recipe = pageRecipe();
      assert.equal(recipe.length, 4, recipe.join('\n'));
      for (const line of recipe) {
        fs.rmSync(jobs, { force: true });
        const r = spawnSync('bash', ['-e', '-o', 'pipefail', '-c', line],
          { cwd: dir, env, encoding: 'utf8', maxBuffer: 1 << 20 });
        assert.equal(r.status, 0, `${line}: ${r.stderr}`);
        const ran = fs.readFileSync(jobs, 'utf8').trim().split('\n');
        const [command] = /compress|decompress|stats --json/.exec(line);
        assert.ok(ran.filter((job) => job.startsWith(command)).length > 1, `${line}: one job only`);
        if (command === 'compress') {
          assert.ok(fs.readFileSync(path.join(dir, 'corpus.gc')).equals(compressed), line);
        } else if (command === 'decompress') {
          assert.equal(fs.readFileSync(path.join(dir, /> (\S+)$/.exec(line)[1]), 'utf8'),
            native.decompressText(compressed.toString()), line);
        } else {
          assert.equal(r.stdout.replace(/^file .*\n/, ''), whole.stdout.replace(/^file .*\n/, ''), line);
        }
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

test('the page\'s cut gives byte-identical output at small block sizes, and reports that add up', {
  skip, timeout: 120000,
}, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-shard-'));
  try {
    const cut = pageCut();
    assert.deepEqual(cut, ['--regexp', '--recend', '\\n', '--recstart', '[^\\n]']);
    const file = path.join(dir, 'in.txt');
    fs.writeFileSync(file, TEXT);
    const compressed = Buffer.from(native.compressText(TEXT));
    const whole = JSON.parse(spawnSync(process.execPath, [BIN, 'stats', '--json', file]).stdout);
    const node = ['LD_PRELOAD="$GC_PRELOAD"', '"$NODE"', '"$BIN"'];
    for (const block of ['2k', '16k']) {
      const k = ['-k', '--block', block];
      assert.ok(sharded(['--pipe', ...k, ...cut, ...node, 'compress'], TEXT).equals(compressed), `--pipe ${block}`);
      assert.ok(sharded(['--pipepart', '-a', file, ...k, ...cut, ...node, 'compress'], '').equals(compressed),
        `--pipepart ${block}`);
      // Any line end is a safe cut for decompression.
      assert.equal(sharded(['--pipe', ...k, ...node, 'decompress'], compressed).toString(),
        native.decompressText(compressed.toString()), `decompress ${block}`);
      const reports = sharded(['--pipe', ...k, ...cut, ...node, 'stats', '--json'], TEXT);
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
