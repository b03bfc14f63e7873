'use strict';
// The progress line: only on a terminal and never mixed with the output,
// only after the first second, at a bounded rate, and erased on every way out.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile, spawnSync } = require('node:child_process');
const { Progress } = require('../../lib/cli/progress.js');
const { BIN } = require('./helpers/cli.js');

function fakeTerminal(isTTY) {
  return { isTTY, written: [], write(s) { this.written.push(s); } };
}

test('draws on a terminal after a second, at most every 200 ms, then clears', () => {
  let now = 0;
  const stream = fakeTerminal(true);
  const p = new Progress({ stream, total: 4e6, label: 'compress: ', now: () => now });
  now = 999; p.update(1e6, 9e5);
  assert.deepEqual(stream.written, []);
  now = 1000; p.update(2e6, 1.5e6);
  assert.deepEqual(stream.written, ['\rcompress: 2.0 MB of 4.0 MB (50%), 2.0 MB/s, ratio 25.0%\x1b[K']);
  now = 1100; p.update(3e6, 2e6);
  assert.equal(stream.written.length, 1);
  now = 1200; p.update(3e6, 2e6);
  assert.equal(stream.written.length, 2);
  p.done();
  assert.equal(stream.written.at(-1), '\r\x1b[K');
});

test('silent when not a terminal, when disabled, and for short jobs', () => {
  let now = 0;
  for (const [stream, enabled] of [[fakeTerminal(false), true], [fakeTerminal(undefined), true],
    [fakeTerminal(true), false]]) {
    const p = new Progress({ stream, enabled, now: () => now });
    now = 5000; p.update(10, 5);
    p.done();
    assert.deepEqual(stream.written, []);
  }
  const stream = fakeTerminal(true);
  now = 0;
  const quick = new Progress({ stream, now: () => now });
  now = 500; quick.update(10, 5);
  quick.done();
  assert.deepEqual(stream.written, []);
});

// The command on a real terminal: `script` gives it a pseudo-terminal for
// standard output and standard error, and what was drawn there comes back.
const hasScript = spawnSync('script', ['--version']).status === 0;

// Runs a bash script on a terminal, with the command as `glyph` and a
// temporary directory as "$1"; resolves to what the terminal showed. Only the
// command gets the environment's LD_PRELOAD (the sanitizer run's ASan
// runtime): `script` itself would report its own leaks.
function onTerminal(shell, dir) {
  const env = { ...process.env, GC_NODE: process.execPath, GC_BIN: BIN, GC_PRELOAD: process.env.LD_PRELOAD || '' };
  delete env.LD_PRELOAD;
  // exec: in the background, $! is the command itself, which the signals are for.
  const body = `glyph() { LD_PRELOAD="$GC_PRELOAD" exec "$GC_NODE" "$GC_BIN" "$@"; }\n${shell}`;
  const line = `bash -c '${body.replace(/'/g, "'\\''")}' bash "${dir}"`;
  return new Promise((resolve, reject) => {
    const options = { env, timeout: 60000 };
    execFile('script', ['-qec', line, path.join(dir, 'typescript')], options, (err, stdout) => {
      if (err && typeof err.code !== 'number') reject(err);
      else resolve(stdout);
    });
  });
}

test('no progress line where the output goes to the same terminal', { skip: !hasScript }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-tty-'));
  try {
    const shown = await onTerminal(`(printf 'the first '; sleep 1.5; printf 'line.\\n') | glyph compress`, dir);
    assert.equal(shown, 'the first line.\r\n');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the progress line is erased on every way out: end, error, SIGINT, SIGTERM', { skip: !hasScript }, async () => {
  // The input is a FIFO fed by the shell: a pause of over a second, then
  // output, so that the line is drawn; then the way out.
  const script = (way) => `
    mkfifo "$1/in"
    glyph compress "$1/in" -o "$1/out" & pid=$!
    exec 3>"$1/in"
    printf 'the ' >&3; sleep 1.5; printf 'x. ' >&3; sleep 1
    ${way}
    wait $pid; echo "status $?"`;
  const WAYS = [
    ['end', 'exec 3>&-', 0],
    ['error', "printf '\\377' >&3; exec 3>&-", 1],
    ['SIGINT', 'kill -INT $pid', 130],
    ['SIGTERM', 'kill -TERM $pid', 143],
  ];
  await Promise.all(WAYS.map(async ([name, way, status]) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-tty-'));
    try {
      const shown = await onTerminal(script(way), dir);
      const last = shown.lastIndexOf('\rcompress: ');
      assert.ok(last >= 0, `${name}: drawn: ${JSON.stringify(shown)}`);
      const after = shown.slice(last + 1);
      const end = after.indexOf('\x1b[K') + 3;
      // Right after the line: the erase, then whatever comes next.
      assert.ok(after.startsWith('\r\x1b[K', end), `${name}: ${JSON.stringify(shown)}`);
      assert.match(after.slice(end + 4), new RegExp(`status ${status}\\r\\n$`), name);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }));
});

test('the ratio counts only blocks whose output is out, not those still on the pool', async () => {
  const { createCompressStream } = require('../../lib/codec-stream.js');
  const { bytesCoded } = require('../../lib/stream-counts.js');
  // Nothing in this text compresses: its ratio is 0 at every moment.
  const block = Buffer.from('xyz 123 qrs 456\n'.repeat(1 << 16));
  const stream = createCompressStream();
  let ahead = false;
  const draws = [];
  let now = 0;
  const terminal = fakeTerminal(true);
  const progress = new Progress({ stream: terminal, now: () => now });
  stream.on('data', () => {
    ahead ||= stream.bytesIn > bytesCoded(stream);
    assert.equal(stream.bytesOut, bytesCoded(stream));
    now += 1000;
    progress.update(stream.bytesIn, stream.bytesOut, bytesCoded(stream));
    draws.push(terminal.written.at(-1));
  });
  const done = new Promise((resolve, reject) => stream.on('end', resolve).on('error', reject));
  for (let n = 0; n < 6; n++) stream.write(block);
  stream.end();
  await done;
  assert.ok(ahead, 'no block was ever on the pool while output came');
  for (const line of draws) assert.match(line, /, ratio 0\.0%\x1b\[K$/);
});
