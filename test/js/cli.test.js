'use strict';
// The glyph-codec command, driven as a child process.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const native = require('../..');
const { compressionStats, TOKENIZERS } = require('../../lib/entry/stats.js');
const { rng, randomText, fixture, FIXTURES } = require('./helpers/texts.js');
const { BIN, cli, hasRootRights } = require('./helpers/cli.js');

const VERSION = require('../../package.json').version;

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-cli-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));
const tmpFile = (name, content) => {
  const p = path.join(tmp, name);
  if (content !== undefined) fs.writeFileSync(p, content);
  return p;
};

// A text of several default-sized chunks, so that the command has to cut it.
const bigText = (() => {
  const random = rng(11);
  const parts = [fixture('prose.txt').toString(), fixture('code.txt').toString()];
  let size = 0;
  while (size < 5 * 1024 * 1024) {
    const t = randomText(random, 30) + (random() < 0.9 ? '\n' : ' ');
    parts.push(t);
    size += t.length;
  }
  return parts.join('');
})();
const bigFile = tmpFile('big.txt', bigText);

const PROSE = path.join(FIXTURES, 'prose.txt');

test('compress and decompress a file, standard input and "-", equal to the whole-text functions', async () => {
  await Promise.all([['prose', fixture('prose.txt').toString()], ['big', bigText]].map(async ([name, text]) => {
    const file = name === 'big' ? bigFile : PROSE;
    const compressed = Buffer.from(native.compressText(text));
    const runs = [['compress', file], ['compress'], ['compress', '-']].map(async (args) => {
      const r = await cli(args, { input: args.length === 1 || args[1] === '-' ? text : undefined });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stderr, '');
      assert.ok(r.stdout.equals(compressed), `${name}: ${args.join(' ')}`);
    });
    const back = await cli(['decompress'], { input: compressed });
    assert.equal(back.status, 0, back.stderr);
    assert.ok(back.stdout.equals(Buffer.from(native.decompressText(compressed.toString()))));
    await Promise.all(runs);
  }));
});

test('a FILE that is a pipe, a FIFO or /dev/stdin is read as a stream, for every command', {
  skip: process.platform === 'win32' ? 'the pipes and FIFOs are made by a POSIX shell (bash)' : false,
}, async () => {
  const text = fixture('prose.txt').toString();
  const expected = {
    compress: Buffer.from(native.compressText(text)),
    decompress: Buffer.from(native.decompressText(text)),
    stats: Buffer.byteLength(text),
  };
  // Each shell line runs the command ("$0" "$1" are node and the script) on
  // the text in $F: the command in "$2", its options after it. Node's own
  // child processes get a socket, not a pipe, as standard input.
  const FORMS = {
    'process substitution': '"$0" "$1" "$2" <(cat "$F") "${@:3}"',
    '/dev/stdin on a pipe': 'cat "$F" | "$0" "$1" "$2" /dev/stdin "${@:3}"',
    '/dev/stdin on a socket': null,
    FIFO: 'mkfifo "$FIFO" && { cat "$F" > "$FIFO" & } && "$0" "$1" "$2" "$FIFO" "${@:3}"',
  };
  const runs = [];
  let n = 0;
  for (const [form, shell] of Object.entries(FORMS)) {
    for (const command of ['compress', 'decompress', 'stats']) {
      for (const toFile of [false, true]) {
        const out = path.join(tmp, `piped-${n}.out`);
        const env = { F: PROSE, FIFO: path.join(tmp, `piped-${n++}.fifo`) };
        const options = [...(toFile ? ['-o', out] : []), ...(command === 'stats' ? ['--json'] : [])];
        const run = shell === null
          ? cli([command, '/dev/stdin', ...options], { input: text })
          : cli([command, ...options], { env, shell });
        runs.push(run.then((r) => {
          const name = `${form}: ${command}${toFile ? ' -o' : ''}`;
          assert.equal(r.status, 0, `${name}: ${r.stderr}`);
          assert.equal(r.stderr, '', name);
          const got = toFile ? fs.readFileSync(out) : r.stdout;
          if (command === 'stats') assert.equal(JSON.parse(got).bytesBefore, expected.stats, name);
          else assert.ok(got.equals(expected[command]), name);
        }));
      }
    }
  }
  await Promise.all(runs);
});

test('standard input is passed on as it comes, as behind tail -f', { timeout: 60000 }, async (t) => {
  const { spawn } = require('node:child_process');
  const child = spawn(process.execPath, [BIN, 'compress']);
  t.after(() => child.kill());
  const closed = new Promise((resolve) => child.on('close', resolve));
  let out = '';
  let wake = () => {};
  child.stdout.on('data', (d) => { out += d; wake(); });
  const waitFor = (text) => new Promise((resolve) => {
    wake = () => { if (out.includes(text)) resolve(); };
    wake();
  });
  // Each line comes out before the next goes in; only its line feed waits.
  child.stdin.write('here is the first line.\n');
  await waitFor('here is ⟲ first line.');
  child.stdin.write('and the second, with more.\n');
  await waitFor('and ⟲ second, ⊕ more.');
  child.stdin.end();
  assert.equal(await closed, 0);
  assert.equal(out, native.compressText('here is the first line.\nand the second, with more.\n'));
});

test('-o writes the whole output under the name given, leaving no temporary file', async () => {
  const dir = fs.mkdtempSync(path.join(tmp, 'out-'));
  const out = path.join(dir, 'out.txt');
  fs.writeFileSync(out, 'old content');
  const inPlace = path.join(dir, 'in-place.txt');
  fs.copyFileSync(PROSE, inPlace);
  const prose = fs.readFileSync(PROSE, 'utf8');
  const [r, inPlaceRun, dash] = await Promise.all([
    cli(['compress', bigFile, '-o', out]),
    // In place: the input is read to the end before the output replaces it.
    cli(['compress', inPlace, '--output', inPlace]),
    // "-o -" is standard output.
    cli(['compress', PROSE, '-o', '-']),
  ]);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout.length, 0);
  assert.ok(fs.readFileSync(out).equals(Buffer.from(native.compressText(bigText))));
  assert.equal(inPlaceRun.status, 0);
  assert.equal(fs.readFileSync(inPlace, 'utf8'), native.compressText(prose));
  assert.deepEqual(fs.readdirSync(dir).sort(), ['in-place.txt', 'out.txt']);
  assert.ok(dash.stdout.equals(Buffer.from(native.compressText(prose))));
});

test('stats match estimateTokens and calculateCompressionRatio on the whole text', async () => {
  await Promise.all([fixture('prose.txt').toString(), bigText, '', 'abc'].map(async (text) => {
    const compressed = native.compressText(text);
    const [before, after] = [native.estimateTokens(text), native.estimateTokens(compressed)];
    const bytes = [Buffer.byteLength(text), Buffer.byteLength(compressed)];
    const expected = {
      file: '-',
      tokenizer: 'estimate',
      bytesBefore: bytes[0],
      bytesAfter: bytes[1],
      bytesDifference: bytes[1] - bytes[0],
      bytesPercent: bytes[0] === 0 ? 0 : (100 * (bytes[1] - bytes[0])) / bytes[0],
      estimatedTokensBefore: before,
      estimatedTokensAfter: after,
      estimatedTokensDifference: after - before,
      estimatedTokensPercent: before === 0 ? 0 : (100 * (after - before)) / before,
      tokensBefore: before,
      tokensAfter: after,
      tokensDifference: after - before,
      tokensPercent: before === 0 ? 0 : (100 * (after - before)) / before,
      tokensSaved: before - after,
      ratio: native.calculateCompressionRatio(text, compressed),
    };
    const r = await cli(['stats', '--json'], { input: text });
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(JSON.parse(r.stdout), expected);
  }));
  const statsOut = tmpFile('stats.json');
  const [human, toFile] = await Promise.all([
    cli(['stats', PROSE]),
    cli(['stats', PROSE, '--json', '-o', statsOut]),
  ]);
  assert.equal(human.status, 0);
  const lines = human.stdout.toString().trim().split('\n');
  // The estimate is labelled as one, and nothing claims a real count.
  assert.deepEqual(lines.map((l) => l.slice(0, 30).trim()),
    ['file', '', 'bytes', 'estimated tokens (bytes / 4)', 'ratio']);
  assert.match(lines[0], /prose\.txt$/);
  assert.match(lines[1], /before +after +difference$/);
  assert.equal(toFile.status, 0);
  assert.equal(JSON.parse(fs.readFileSync(statsOut, 'utf8')).file, PROSE);
});

test('stats --tokenizer: real counts of the whole text, streamed, as text and as JSON', async () => {
  const sample = path.join(__dirname, '..', '..', 'docs', 'examples', 'sample.txt');
  const [human, json, piped] = await Promise.all([
    cli(['stats', '--tokenizer', 'o200k_base', sample]),
    cli(['stats', '--tokenizer', 'o200k_base', '--json', bigFile]),
    cli(['stats', '--json', '--tokenizer', 'cl100k_base'], { input: bigText }),
  ]);
  for (const r of [human, json, piped]) assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(json.stdout), { file: bigFile, ...compressionStats(bigText, { tokenizer: 'o200k_base' }) });
  assert.deepEqual(JSON.parse(piped.stdout), { file: '-', ...compressionStats(bigText, { tokenizer: 'cl100k_base' }) });

  const report = compressionStats(fs.readFileSync(sample, 'utf8'), { tokenizer: 'o200k_base' });
  const lines = human.stdout.toString().trim().split('\n');
  assert.deepEqual(lines.map((l) => l.slice(0, 30).trim()),
    ['file', '', 'bytes', 'estimated tokens (bytes / 4)', 'o200k_base tokens', 'ratio']);
  const sign = (n) => (n > 0 ? `+${n}` : `${n}`);
  assert.deepEqual(lines[4].slice(30).trim().split(/\s+/), [String(report.tokensBefore), String(report.tokensAfter),
    sign(report.tokensDifference), `(${sign(report.tokensPercent.toFixed(2))}%)`]);
});

test('usage errors exit 2 with one line on standard error', async () => {
  await Promise.all([[], ['frobnicate'], ['compress', '--bogus'], ['compress', '-o'],
    ['compress', 'a', 'b'], ['compress', '--json'], ['stats', '--json=yes'], ['-x'],
    ['compress', '--tokenizer', 'o200k_base'], ['stats', '--tokenizer', 'gpt-4o'], ['stats', '--tokenizer']].map(async (args) => {
    const r = await cli(args, { input: '' });
    assert.equal(r.status, 2, args.join(' '));
    assert.equal(r.stdout.length, 0);
    assert.match(r.stderr, /^glyph-codec: [^\n]+\n$/, args.join(' '));
  }));
});

test('help and version', async () => {
  const [help, h, V, version] = await Promise.all([['--help'], ['-h'], ['-V'], ['--version']].map((a) => cli(a)));
  assert.equal(help.status, 0);
  assert.match(help.stdout.toString(), /^Usage: glyph-codec <command>/);
  for (const name of TOKENIZERS) assert.match(help.stdout.toString(), new RegExp(`\\b${name}\\b`));
  assert.deepEqual(h.stdout, help.stdout);
  assert.equal(V.stdout.toString(), `${VERSION}\n`);
  assert.deepEqual(version.stdout, V.stdout);
});

test('runtime errors exit 1 with one line naming the file', async () => {
  const missing = path.join(tmp, 'missing.txt');
  await Promise.all([
    [['compress', missing], `${missing}: no such file or directory`],
    [['stats', tmp], `${tmp}: is a directory`],
    [['compress', PROSE, '-o', path.join(missing, 'x')], `${path.join(missing, 'x')}: no such file or directory`],
    // Every error names its path, quoted when it would not show as itself,
    // and the real reason.
    [['compress', ''], '"": no such file or directory'],
    [['stats', 'two\nlines'], '"two\\nlines": no such file or directory'],
    // Root may write /proc/version, as the shell's > would let it; others may not.
    ...(process.platform === 'linux' && fs.existsSync('/proc/version')
      ? [[['compress', PROSE, '-o', '/proc/version'], process.getuid() === 0
        ? '/proc/version: cannot create a temporary file in /proc: no such file or directory'
        : '/proc/version: permission denied']]
      : []),
  ].map(async ([args, message]) => {
    const r = await cli(args);
    assert.equal(r.status, 1, args.join(' '));
    assert.equal(r.stdout.length, 0);
    assert.equal(r.stderr, `glyph-codec: ${message}\n`);
  }));
});

test('a FILE or OUT whose name is not UTF-8 is refused; nothing is read or written under another name', {
  skip: process.platform === 'win32' ? 'the names are made by a POSIX shell (bash)' : false,
}, async () => {
  const dir = fs.mkdtempSync(path.join(tmp, 'names-'));
  // The names Node.js would make of the bad byte: another file that exists.
  fs.writeFileSync(path.join(dir, 'in\uFFFD.txt'), 'the other file\n');
  fs.writeFileSync(path.join(dir, 'in.txt'), 'the text\n');
  const refused = (shown) => `glyph-codec: "${shown}": the name is not valid UTF-8\n`;
  for (const [args, status, stderr] of [
    [`compress $'in\\xff.txt'`, 1, refused('in\\xff.txt')],
    [`stats $'in\\xff.txt' --json`, 1, refused('in\\xff.txt')],
    [`compress in.txt -o $'out\\xff.gc'`, 1, refused('out\\xff.gc')],
    [`compress in.txt --output=$'out\\xff\\e[2J.gc'`, 1, refused('out\\xff\\u001b[2J.gc')],
    [`compress in.txt -qo$'out\\xc3.gc'`, 1, refused('out\\xc3.gc')],
    [`compress -- $'in\\xff.txt'`, 1, refused('in\\xff.txt')],
    // U+FFFD itself, given as UTF-8, is a name like any other.
    [`compress $'in\\xef\\xbf\\xbd.txt' -o $'out\\xef\\xbf\\xbd.gc'`, 0, ''],
  ]) {
    const r = await cli([dir], { shell: `cd "$2" && "$0" "$1" ${args}` });
    assert.equal(r.status, status, `${args}: ${r.stderr}`);
    assert.equal(r.stderr, stderr, args);
    assert.equal(r.stdout.length, 0, args);
  }
  assert.deepEqual(fs.readdirSync(dir).sort(), ['in.txt', 'in\uFFFD.txt', 'out\uFFFD.gc']);
  assert.equal(fs.readFileSync(path.join(dir, 'out\uFFFD.gc'), 'utf8'), native.compressText('the other file\n'));
});

test('control characters of names, arguments and report fields are escaped in every message and report', {
  skip: process.platform === 'win32' ? 'the arguments are made by a POSIX shell (bash)' : false,
}, async () => {
  const dir = fs.mkdtempSync(path.join(tmp, 'controls-'));
  // A directory no temporary file can be made in, for the caller or, as
  // root, for the user nobody.
  const locked = path.join(dir, 'a\n\x1b[2J');
  fs.mkdirSync(locked);
  fs.chmodSync(dir, 0o755);
  fs.chmodSync(tmp, 0o711);
  fs.chmodSync(locked, 0o555);
  const root = process.getuid && process.getuid() === 0;
  const asOther = hasRootRights() ? { uid: 65534, gid: 65534 } : {};
  const report = (tokenizer) => JSON.stringify({ tokenizer, bytesBefore: 8, bytesAfter: 4, tokensBefore: 2, tokensAfter: 1 });
  for (const [args, options, status, check] of [
    [[`\x1b]0;TITLE\x07`], {}, 2, (e) => e === "glyph-codec: unknown command '\\u001b]0;TITLE\\u0007' (see 'glyph-codec --help')\n"],
    [['compress', '--\u009b2J'], {}, 2, (e) => e === "glyph-codec: unknown option '--\\u009b2J' (see 'glyph-codec --help')\n"],
    [['compress', 'x\x7f\u0085'], {}, 1, (e) => e === 'glyph-codec: "x\\u007f\\u0085": no such file or directory\n'],
    // The root of a user namespace may write anywhere and become no one else.
    ...(root && !hasRootRights() ? [] : [[['compress', PROSE, '-o', path.join(locked, 'out.gc')], asOther, 1,
      (e) => e === `glyph-codec: "${locked.replace('\n', '\\n').replace('\x1b', '\\u001b')}/out.gc": cannot create ` +
        `a temporary file in ${locked.replace('\n', '\\n').replace('\x1b', '\\u001b')}: permission denied\n`]]),
  ]) {
    const r = await cli(args, { ...options, input: '' });
    assert.equal(r.status, status, `${JSON.stringify(args)}: ${r.stderr}`);
    assert.ok(check(r.stderr), JSON.stringify(r.stderr));
  }
  // A report's fields: its tokenizer's name from --sum, as text and as JSON.
  const [text, json] = await Promise.all([cli(['stats', '--sum'], { input: report('\x1b[2J\u009b') }),
    cli(['stats', '--sum', '--json'], { input: report('\x1b[2J\u009b') })]);
  assert.equal(text.status, 0, text.stderr);
  assert.match(text.stdout.toString(), /^\\u001b\[2J\\u009b tokens +2 +1 /m);
  assert.doesNotMatch(text.stdout.toString() + json.stdout.toString(), /[\x00-\x09\x0b-\x1f\x7f-\x9f]/);
  assert.equal(JSON.parse(json.stdout).tokenizer, '\x1b[2J\u009b');
  // --sum reads only UTF-8.
  const bad = await cli(['stats', '--sum'], { input: Buffer.concat([Buffer.from(report('x')), Buffer.from([0xff, 0x0a])]) });
  assert.equal(bad.status, 1);
  const offset = Buffer.byteLength(report('x'));
  assert.equal(bad.stderr, `glyph-codec: <stdin>: invalid UTF-8 at byte offset ${offset} (byte 0xff)\n`);
});

test('an input that cannot be read as text is refused before OUT is touched', {
  skip: process.platform === 'win32' ? 'needs a POSIX shell' : false,
}, async () => {
  const dir = fs.mkdtempSync(path.join(tmp, 'stdin-'));
  const out = path.join(dir, 'out.txt');
  // A closed standard input is told apart from an empty one on Linux only.
  const closed = process.platform === 'linux';
  for (const [redirect, args, reason] of [
    [`< "${dir}"`, ['compress', '-o', out], 'is a directory'],
    [`< "${dir}"`, ['stats'], 'is a directory'],
    [`< "${dir}"`, ['decompress', '-o', out], 'is a directory'],
    ...(closed ? [['<&-', ['compress', '-o', out], 'bad file descriptor (standard input is closed)'],
      ['<&-', ['stats', '--json'], 'bad file descriptor (standard input is closed)']] : []),
  ]) {
    fs.writeFileSync(out, 'keep me');
    const r = await cli(args, { shell: `exec "$0" "$@" ${redirect}` });
    const name = `${args.join(' ')} ${redirect}`;
    assert.equal(r.status, 1, name);
    assert.equal(r.stderr, `glyph-codec: <stdin>: ${reason}\n`, name);
    assert.equal(r.stdout.length, 0, name);
    assert.equal(fs.readFileSync(out, 'utf8'), 'keep me', name);
  }
  // Empty input is still empty input, and a file may be appended to another.
  const r = await cli(['compress', '-o', out], { shell: 'exec "$0" "$@" < /dev/null' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(fs.readFileSync(out, 'utf8'), '');
});

test('a closed standard output fails the run with one line; /dev/null and -o do not', {
  skip: process.platform === 'linux' ? false : 'a closed standard output is told apart on Linux only',
}, async () => {
  const out = path.join(fs.mkdtempSync(path.join(tmp, 'closed-')), 'out.gc');
  for (const [line, status] of [
    ['compress "$2" >&-', 1],
    ['compress < "$2" >&-', 1],
    ['decompress "$2" >&-', 1],
    ['stats "$2" >&-', 1],
    ['stats --json < "$2" >&-', 1],
    ['--help >&-', 1],
    ['compress "$2" > /dev/null', 0],
    ['compress "$2" -o "$3" >&-', 0],
  ]) {
    const r = await cli([PROSE, out], { shell: `"$0" "$1" ${line}` });
    assert.equal(r.status, status, `${line}: ${r.stderr}`);
    assert.equal(r.stderr, status === 0 ? '' : 'glyph-codec: <stdout>: bad file descriptor (standard output is closed)\n',
      line);
  }
  assert.equal(fs.readFileSync(out, 'utf8'), native.compressText(fixture('prose.txt').toString()));
});

test('standard output that is the FILE being read is refused, unless that file is empty', {
  skip: process.platform === 'win32' ? 'needs a POSIX shell' : false,
}, async () => {
  const dir = fs.mkdtempSync(path.join(tmp, 'self-'));
  const g = path.join(dir, 'g.txt');
  const other = path.join(dir, 'other.txt');
  // `timeout` stops a run that reads its own output, so that a fault fails
  // the test rather than filling the disk.
  for (const [line, name] of [
    ['compress "$2" >> "$2"', 'g.txt'],
    ['decompress "$2" >> "$2"', 'g.txt'],
    ['compress < "$2" >> "$2"', '<stdin>'],
    ['compress "$2" -o /dev/stdout >> "$2"', 'g.txt'],
  ]) {
    fs.writeFileSync(g, 'the function of the text\n');
    const r = await cli([g], { shell: `timeout 20 "$0" "$1" ${line}` });
    assert.equal(r.status, 1, line);
    assert.equal(r.stderr, `glyph-codec: ${name === 'g.txt' ? g : name}: input file is output file\n`, line);
    assert.equal(fs.readFileSync(g, 'utf8'), 'the function of the text\n', line);
  }
  fs.writeFileSync(g, '');
  fs.writeFileSync(other, 'the end\n');
  for (const line of ['compress "$2" >> "$2"', 'compress "$3" >> "$2"', 'compress "$3" > "$3"']) {
    const r = await cli([g, other], { shell: `timeout 20 "$0" "$1" ${line}` });
    assert.equal(r.status, 0, `${line}: ${r.stderr}`);
  }
  assert.equal(fs.readFileSync(g, 'utf8'), native.compressText('the end\n'));
});

test('an add-on that does not load is one line; --verbose adds the loader\'s reasons', async () => {
  const { FAULTS_ADDON } = require('./fixtures/addons.js');
  const damaged = tmpFile('damaged.node', 'not a shared library');
  const missing = path.join(tmp, 'missing.node');
  await Promise.all([
    [{ GLYPH_CODEC_ADDON: missing }, /^no native add-on could be loaded for \S+ \(--verbose says/,
      `${missing}: not found`],
    [{ GLYPH_CODEC_ADDON: damaged }, /^no native add-on could be loaded for \S+ \(--verbose says/,
      `${damaged}: `],
    [{ GLYPH_CODEC_ADDON: FAULTS_ADDON, GLYPH_CODEC_FAULT: 'napi_create_function:3:9' },
      /^the native add-on failed to load: Failed to register function `estimate_tokens` \(--verbose/,
      'GenericFailure: Failed to register function `estimate_tokens`'],
  ].map(async ([env, line, reason]) => {
    const [plain, verbose, help] = await Promise.all([
      cli(['compress', PROSE], { env }),
      cli(['stats', PROSE, '--verbose'], { env }),
      cli(['--help'], { env }),
    ]);
    assert.equal(plain.status, 1);
    assert.equal(plain.stdout.length, 0);
    assert.match(plain.stderr, /^glyph-codec: [^\n]+\n$/);
    assert.match(plain.stderr.slice('glyph-codec: '.length), line);
    assert.equal(verbose.status, 1);
    assert.equal(verbose.stderr.split('\n')[0], plain.stderr.split('\n')[0]);
    assert.ok(verbose.stderr.includes(reason), verbose.stderr);
    // Nothing that needs no codec needs the add-on.
    assert.equal(help.status, 0);
  }));
});

test('invalid UTF-8 is refused, naming file and offset, and nothing is written', async () => {
  // The bad byte comes after more than a chunk of good text.
  const good = Buffer.from(bigText);
  const bad = tmpFile('bad.txt', Buffer.concat([good, Buffer.from([0x61, 0xff, 0x0a])]));
  const offset = good.length + 1;
  await Promise.all(['compress', 'decompress', 'stats'].map(async (command) => {
    const dir = fs.mkdtempSync(path.join(tmp, 'bad-'));
    const out = path.join(dir, 'out.txt');
    const [toStdout, toFile] = await Promise.all([cli([command, bad]), cli([command, bad, '-o', out])]);
    assert.equal(toStdout.status, 1);
    assert.equal(toStdout.stdout.length, 0, command);
    assert.equal(toStdout.stderr, `glyph-codec: ${bad}: invalid UTF-8 at byte offset ${offset} (byte 0xff)\n`);
    assert.equal(toFile.status, 1);
    assert.deepEqual(fs.readdirSync(dir), [], `${command}: no output file and no temporary file`);
    fs.writeFileSync(out, 'keep me');
    assert.equal((await cli([command, bad, '-o', out])).status, 1);
    assert.equal(fs.readFileSync(out, 'utf8'), 'keep me');
    assert.deepEqual(fs.readdirSync(dir), ['out.txt']);
  }));
  // Standard input is read once: what came before the bad byte may have gone
  // out already, but nothing of or after it.
  const piped = await cli(['compress'], { input: Buffer.from([0x74, 0x68, 0x65, 0x20, 0xc3]) });
  assert.equal(piped.status, 1);
  assert.ok('the '.startsWith(piped.stdout.toString()));
  assert.equal(piped.stderr,
    'glyph-codec: <stdin>: invalid UTF-8 at byte offset 4 (sequence cut off by the end of the input)\n');
  // A FILE that is a pipe is refused as standard input is, under its name
  // (the pipe comes from bash's process substitution: not under Windows).
  if (process.platform === 'win32') return;
  const fromPipe = await cli(['compress'], { shell: '"$0" "$1" "$2" <(printf "the \\303")' });
  assert.equal(fromPipe.status, 1);
  assert.ok('the '.startsWith(fromPipe.stdout.toString()));
  assert.match(fromPipe.stderr,
    /^glyph-codec: \/dev\/fd\/\d+: invalid UTF-8 at byte offset 4 \(sequence cut off by the end of the input\)\n$/);
});

test('a closed pipe ends the run quietly', {
  skip: process.platform === 'win32' ? 'the pipelines need a POSIX shell (bash)' : false,
}, () => {
  for (const pipe of ['compress "$2" | head -c 100 >/dev/null', 'stats "$2" | true', '--help | true']) {
    const r = spawnSync('bash', ['-c', `set -o pipefail; "$0" "$1" ${pipe}`, process.execPath, BIN, bigFile]);
    assert.equal(r.stderr.toString(), '', pipe);
    assert.equal(r.status, 0, pipe);
  }
});

test('the library never loads the command\'s files: only the executable reaches lib/cli/', () => {
  const lib = path.join(__dirname, '..', '..', 'lib');
  const cliDir = path.join(lib, 'cli') + path.sep;
  const executable = path.join(lib, 'entry', 'glyph-codec.js');
  const reaching = [];
  for (const rel of fs.readdirSync(lib, { recursive: true })) {
    const file = path.join(lib, rel);
    if (!/\.m?js$/.test(rel) || file.startsWith(cliDir) || file === executable) continue;
    const source = fs.readFileSync(file, 'utf8');
    for (const [, target] of source.matchAll(/(?:require\(|from |import\()\s*['"`](\.{1,2}\/[^'"`]*)['"`]/g)) {
      if (path.resolve(path.dirname(file), target).startsWith(cliDir)) reaching.push(`${rel}: ${target}`);
    }
  }
  assert.deepEqual(reaching, []);
});
