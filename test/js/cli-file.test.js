'use strict';
// The command's road for a regular FILE: blocks read straight from the file
// and coded on the pool give what the whole-text functions give, at every
// block size and wherever the blocks fall; errors stop the writes; standard
// output that only grows a file is cut back when the FILE is refused.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const native = require('../..');
const bytes = require('../../lib/entry/bytes.js');
const { codeFile } = require('../../lib/cli/file-road.js');
const { isCompressCut, isDecompressCut } = require('../../lib/cuts.js');
const { rng, randomText, fixture } = require('./helpers/texts.js');
const { cli } = require('./helpers/cli.js');

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-file-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));
let files = 0;
const tmpFile = (content) => {
  const file = path.join(tmp, `f${files++}.txt`);
  fs.writeFileSync(file, content);
  return file;
};

async function coded(file, decompress, options = {}) {
  const out = [];
  const blocks = [];
  const fd = fs.openSync(file, 'r');
  try {
    await codeFile(fd, {
      codecAsync: decompress ? bytes.decompressAsync : bytes.compressAsync,
      isCut: decompress ? isDecompressCut : isCompressCut,
      write: async (buf) => { out.push(Buffer.from(buf)); },
      onBlock: (bytesIn, bytesOut) => blocks.push([bytesIn, bytesOut]),
      ...options,
    });
  } finally {
    fs.closeSync(fd);
  }
  return { out: Buffer.concat(out), blocks };
}

test('every block size gives the whole-text output, whatever falls on a block boundary', async () => {
  const random = rng(77);
  const texts = [
    fixture('prose.txt').toString(),
    fixture('code.txt').toString(),
    // Long runs with no safe cut in them, and runs of line feeds and spaces.
    `${'the of and '.repeat(300)}\n${'\n'.repeat(700)}x${' '.repeat(900)}(the function)\n`,
    Array.from({ length: 30 }, () => randomText(random, 12)).join(''),
    'é⟲ƒ🙂 the\n'.repeat(50),
    '',
  ];
  for (const text of texts) {
    const compressed = native.compressText(text);
    const file = tmpFile(text);
    const packed = tmpFile(compressed);
    // Blocks of a few bytes cost a trip to the pool each: those on short texts.
    const sizes = text.length > 1000 ? [7, 64, 1000, 1 << 20] : [1, 2, 3, 7, 64, 1 << 20];
    for (const blockSize of sizes) {
      const name = `${JSON.stringify(text.slice(0, 20))} at ${blockSize}`;
      const c = await coded(file, false, { blockSize });
      assert.equal(c.out.toString(), compressed, name);
      assert.deepEqual(c.blocks.reduce((a, [i, o]) => [a[0] + i, a[1] + o], [0, 0]),
        [Buffer.byteLength(text), Buffer.byteLength(compressed)], name);
      assert.equal((await coded(packed, true, { blockSize })).out.toString(), native.decompressText(compressed), name);
    }
  }
});

test('refusals name the byte offset and stop the writes: bad UTF-8, no safe cut', async () => {
  const good = 'the line of text.\n'.repeat(4000);
  for (const [content, options, check] of [
    [Buffer.concat([Buffer.from(good), Buffer.from([0xff]), Buffer.from(good)]), { blockSize: 1000 },
      (err) => err.code === 'ERR_INVALID_UTF8' && err.offset === good.length],
    [Buffer.concat([Buffer.from(good), Buffer.from([0xe2, 0x9f])]), { blockSize: 1000 },
      (err) => err.code === 'ERR_INVALID_UTF8' && err.offset === good.length],
    [Buffer.from(`${good}${'ab cd '.repeat(100)}`), { blockSize: 64, maxBuffer: 256 },
      (err) => err.code === 'ERR_NO_SAFE_CUT' && err.offset > good.length - 64 && err.offset <= good.length],
  ]) {
    const written = [];
    const fd = fs.openSync(tmpFile(content), 'r');
    try {
      await assert.rejects(codeFile(fd, {
        codecAsync: bytes.compressAsync, isCut: isCompressCut, write: async (buf) => { written.push(buf); }, ...options,
      }), check);
    } finally {
      fs.closeSync(fd);
    }
    // What was written is a part of the output of the good text before it.
    const all = Buffer.concat(written).toString();
    assert.ok(native.compressText(good).startsWith(all));
  }
  // A write that fails stops the run with that error.
  const fd = fs.openSync(tmpFile(good), 'r');
  try {
    let calls = 0;
    await assert.rejects(codeFile(fd, {
      codecAsync: bytes.compressAsync, isCut: isCompressCut, blockSize: 100,
      write: async () => { calls++; throw Object.assign(new Error('no space left on device'), { code: 'ENOSPC' }); },
    }), { code: 'ENOSPC' });
    assert.equal(calls, 1);
  } finally {
    fs.closeSync(fd);
  }
});

test('a stretch with no safe cut is refused with the limit it really meets, whatever it is made of', async () => {
  for (const stretch of [' ', '\n', 'ab cd ']) {
    const text = `The start.\n${stretch.repeat(Math.ceil(1000 / stretch.length))}`;
    const fd = fs.openSync(tmpFile(text), 'r');
    try {
      await assert.rejects(codeFile(fd, {
        codecAsync: bytes.compressAsync, isCut: isCompressCut, write: async () => {}, blockSize: 64, maxBuffer: 256,
      }), {
        code: 'ERR_NO_SAFE_CUT',
        message: /^found no safe place to split the input within 256 bytes from byte offset \d+: a stretch that long of nothing but lower-case letters and spaces, or of nothing but line feeds, cannot be streamed \(compressText takes it whole\)$/,
      }, JSON.stringify(stretch));
    } finally {
      fs.closeSync(fd);
    }
  }
});

test('standard output is left as it was when the FILE is refused', {
  skip: process.platform === 'win32' ? 'needs a POSIX shell' : false,
}, async () => {
  const bad = tmpFile(Buffer.concat([Buffer.from('the text. '.repeat(500000)), Buffer.from([0xff])]));
  const good = tmpFile('the end\n');
  const out = path.join(tmp, 'out.txt');
  // Appended to, replaced, or written from its middle (checked first there).
  for (const redirect of ['>>', '>', '1<>']) {
    fs.writeFileSync(out, 'old content\n');
    const r = await cli([bad], { shell: `exec "$0" "$1" compress "$2" ${redirect} "${out}"` });
    assert.equal(r.status, 1, redirect);
    assert.match(r.stderr, /invalid UTF-8 at byte offset 5000000 \(byte 0xff\)\n$/, redirect);
    assert.equal(fs.readFileSync(out, 'utf8'), redirect === '>' ? '' : 'old content\n', redirect);
  }
  fs.writeFileSync(out, 'old content\n');
  const r = await cli([good], { shell: `exec "$0" "$1" compress "$2" >> "${out}"` });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(fs.readFileSync(out, 'utf8'), `old content\n${native.compressText('the end\n')}`);
});

test('a log appended to by others meanwhile is never cut back by a refused FILE', {
  skip: process.platform === 'win32' ? 'needs a POSIX shell' : false,
}, async () => {
  const bad = tmpFile(Buffer.concat([Buffer.from('the text. '.repeat(500000)), Buffer.from([0xff])]));
  const log = path.join(tmp, 'shared.log');
  fs.writeFileSync(log, 'old line\n');
  // Another writer appends numbered lines from before the run until after it.
  const shell = `n=0; while [ ! -e "$3.done" ]; do n=$((n+1)); echo "line $n" >> "$3"; done & w=$!
    "$0" "$1" compress "$2" >> "$3"; s=$?; touch "$3.done"; wait $w; exit $s`;
  const r = await cli([bad, log], { shell });
  assert.equal(r.status, 1);
  assert.match(r.stderr, /invalid UTF-8 at byte offset 5000000 \(byte 0xff\)\n$/);
  const lines = fs.readFileSync(log, 'utf8').split('\n');
  assert.equal(lines.shift(), 'old line');
  assert.equal(lines.pop(), '');
  assert.ok(lines.length > 0, 'the other writer wrote nothing');
  assert.deepEqual(lines, lines.map((_, i) => `line ${i + 1}`), 'lines of the other writer are missing');
});

test('a regular file on standard input is read from where its descriptor stands', {
  skip: process.platform === 'win32' ? 'needs a POSIX shell' : false,
}, async () => {
  const text = `first line\n${fixture('prose.txt').toString()}the end\n`;
  const file = tmpFile(text);
  const rest = text.slice(text.indexOf('\n') + 1);
  // bash's read takes one line of a regular file and leaves the offset after it.
  for (const [command, expected] of [
    ['compress', native.compressText(rest)],
    ['stats --json', null],
  ]) {
    const r = await cli([file], { shell: `{ read -r first; exec "$0" "$1" ${command}; } < "$2"` });
    assert.equal(r.status, 0, r.stderr);
    if (expected !== null) assert.equal(r.stdout.toString(), expected, command);
    else assert.equal(JSON.parse(r.stdout).bytesBefore, Buffer.byteLength(rest), command);
  }
});
