'use strict';
// `-o OUT` for every kind of OUT: devices, FIFOs, symbolic and hard links,
// modes and owners, and the temporary files of runs that were killed. Every
// device node, FIFO and link is made inside a temporary directory: nothing
// here writes to the machine's own /dev.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const native = require('../..');
const { fixture, FIXTURES } = require('./helpers/texts.js');
const { BIN, cli } = require('./helpers/cli.js');

const PROSE = path.join(FIXTURES, 'prose.txt');
const COMPRESSED = Buffer.from(native.compressText(fixture('prose.txt').toString()));
const isRoot = process.getuid && process.getuid() === 0;

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-out-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));
let dirs = 0;
const freshDir = () => fs.mkdtempSync(path.join(tmp, `d${dirs++}-`));

// A character device node of our own with the numbers of /dev/null (1, 3)
// or /dev/full (1, 7), or null where the system does not let us make one.
function mknod(dir, name, minor) {
  const file = path.join(dir, name);
  const r = spawnSync('mknod', [file, 'c', '1', String(minor)]);
  if (r.status !== 0) return null;
  return file;
}

function mkfifo(dir, name) {
  const file = path.join(dir, name);
  const r = spawnSync('mkfifo', [file]);
  assert.equal(r.status, 0, String(r.stderr));
  return file;
}

const rdev = (file) => fs.lstatSync(file).rdev;

// A FIFO and a reader of it. The reader is a child process, so that it can be
// stopped if the FIFO it waits on is gone.
function fifoWithReader(dir, ctx) {
  const fifo = mkfifo(dir, 'fifo');
  ctx.reader = spawn('cat', [fifo]);
  const data = [];
  ctx.reader.stdout.on('data', (d) => data.push(d));
  ctx.read = new Promise((resolve) => { ctx.reader.on('close', () => resolve(Buffer.concat(data))); });
  return fifo;
}

// Each case: make OUT in a fresh directory, run `compress PROSE -o OUT`, check.
const CASES = [
  {
    name: 'a character device is written, not replaced',
    root: true,
    setup: (dir) => mknod(dir, 'null', 3),
    check: (r, out, dir) => {
      assert.equal(r.status, 0, r.stderr);
      assert.ok(fs.lstatSync(out).isCharacterDevice());
      assert.equal(rdev(out), fs.statSync('/dev/null').rdev);
      assert.deepEqual(fs.readdirSync(dir), ['null']);
    },
  },
  {
    name: 'a write error on a device (ENOSPC) fails the run',
    root: true,
    setup: (dir) => mknod(dir, 'full', 7),
    check: (r, out, dir) => {
      assert.equal(r.status, 1);
      assert.equal(r.stderr, `glyph-codec: ${out}: no space left on device\n`);
      assert.ok(fs.lstatSync(out).isCharacterDevice());
      assert.deepEqual(fs.readdirSync(dir), ['full']);
    },
  },
  {
    name: 'a FIFO is written for its reader',
    setup: (dir, ctx) => fifoWithReader(dir, ctx),
    check: async (r, out, dir, ctx) => {
      if (r.status !== 0 || !fs.lstatSync(out).isFIFO()) ctx.reader.kill();
      assert.ok(fs.lstatSync(out).isFIFO());
      assert.equal(r.status, 0, r.stderr);
      assert.ok((await ctx.read).equals(COMPRESSED));
      assert.deepEqual(fs.readdirSync(dir), ['fifo']);
    },
  },
  {
    name: 'a FIFO gets nothing from a FILE that is not UTF-8: the FILE is checked first',
    args: (out, dir) => {
      const bad = path.join(dir, 'bad.txt');
      // More good text than one read takes before the bad byte.
      const good = fixture('prose.txt').toString().repeat(Math.ceil(3e6 / fixture('prose.txt').length));
      fs.writeFileSync(bad, Buffer.concat([Buffer.from(good), Buffer.from([0xff])]));
      return ['compress', bad, '-o', out];
    },
    setup: (dir, ctx) => fifoWithReader(dir, ctx),
    check: async (r, out, dir, ctx) => {
      if (!fs.lstatSync(out).isFIFO()) ctx.reader.kill();
      assert.equal(r.status, 1);
      assert.match(r.stderr, /invalid UTF-8 at byte offset \d+ \(byte 0xff\)\n$/);
      assert.equal((await ctx.read).length, 0);
    },
  },
  {
    name: 'a link to a device or FIFO reaches it (as /dev/stdout does)',
    setup: (dir) => {
      const link = path.join(dir, 'stdout');
      fs.symlinkSync('/proc/self/fd/1', link);
      return link;
    },
    check: (r, out, dir) => {
      assert.equal(r.status, 0, r.stderr);
      assert.ok(r.stdout.equals(COMPRESSED));
      assert.ok(fs.lstatSync(out).isSymbolicLink());
      assert.deepEqual(fs.readdirSync(dir), ['stdout']);
    },
  },
  {
    name: 'a symbolic link stays; its target, in another directory, is replaced',
    setup: (dir) => {
      fs.mkdirSync(path.join(dir, 'real'));
      fs.writeFileSync(path.join(dir, 'real', 'target.txt'), 'old');
      fs.mkdirSync(path.join(dir, 'links'));
      const link = path.join(dir, 'links', 'out.txt');
      fs.symlinkSync('../real/target.txt', link);
      return link;
    },
    check: (r, out, dir) => {
      assert.equal(r.status, 0, r.stderr);
      assert.equal(fs.readlinkSync(out), '../real/target.txt');
      assert.ok(fs.readFileSync(path.join(dir, 'real', 'target.txt')).equals(COMPRESSED));
      assert.deepEqual(fs.readdirSync(path.join(dir, 'real')), ['target.txt']);
      assert.deepEqual(fs.readdirSync(path.join(dir, 'links')), ['out.txt']);
    },
  },
  {
    name: 'a chain of links, the last one dangling, creates the file it names',
    setup: (dir) => {
      fs.symlinkSync('second', path.join(dir, 'first'));
      fs.symlinkSync('new.txt', path.join(dir, 'second'));
      return path.join(dir, 'first');
    },
    check: (r, out, dir) => {
      assert.equal(r.status, 0, r.stderr);
      assert.ok(fs.lstatSync(out).isSymbolicLink());
      assert.ok(fs.lstatSync(path.join(dir, 'new.txt')).isFile());
      assert.ok(fs.readFileSync(path.join(dir, 'new.txt')).equals(COMPRESSED));
      assert.deepEqual(fs.readdirSync(dir).sort(), ['first', 'new.txt', 'second']);
    },
  },
  {
    name: 'a file with two hard links is written in place: both names see the output',
    setup: (dir, ctx) => {
      const out = path.join(dir, 'out.txt');
      fs.writeFileSync(out, 'old content that is longer than nothing '.repeat(100));
      fs.linkSync(out, path.join(dir, 'other.txt'));
      ctx.ino = fs.statSync(out).ino;
      return out;
    },
    check: (r, out, dir, ctx) => {
      assert.equal(r.status, 0, r.stderr);
      const st = fs.statSync(out);
      assert.equal(st.ino, ctx.ino);
      assert.equal(st.nlink, 2);
      assert.ok(fs.readFileSync(path.join(dir, 'other.txt')).equals(COMPRESSED));
      assert.deepEqual(fs.readdirSync(dir).sort(), ['other.txt', 'out.txt']);
    },
  },
  {
    name: 'the replaced file keeps its mode, whatever the umask',
    setup: (dir) => {
      const out = path.join(dir, 'out.txt');
      fs.writeFileSync(out, 'old');
      fs.chmodSync(out, 0o666);
      return out;
    },
    umask: '077',
    check: (r, out) => {
      assert.equal(r.status, 0, r.stderr);
      assert.equal(fs.statSync(out).mode & 0o7777, 0o666);
      assert.ok(fs.readFileSync(out).equals(COMPRESSED));
    },
  },
  {
    name: 'a read-only file with the set-group-id bit keeps both',
    setup: (dir) => {
      const out = path.join(dir, 'out.txt');
      fs.writeFileSync(out, 'old');
      fs.chmodSync(out, 0o2440);
      return out;
    },
    check: (r, out) => {
      assert.equal(r.status, 0, r.stderr);
      assert.equal(fs.statSync(out).mode & 0o7777, 0o2440);
    },
  },
  {
    name: 'the replaced file keeps its owner (as root)',
    root: true,
    setup: (dir) => {
      const out = path.join(dir, 'out.txt');
      fs.writeFileSync(out, 'old');
      fs.chownSync(out, 4321, 4322);
      return out;
    },
    check: (r, out) => {
      assert.equal(r.status, 0, r.stderr);
      const st = fs.statSync(out);
      assert.deepEqual([st.uid, st.gid], [4321, 4322]);
    },
  },
  {
    name: 'a directory is refused before anything is written',
    setup: (dir) => {
      fs.mkdirSync(path.join(dir, 'sub'));
      return path.join(dir, 'sub');
    },
    check: (r, out, dir) => {
      assert.equal(r.status, 1);
      assert.equal(r.stderr, `glyph-codec: ${out}: is a directory\n`);
      assert.deepEqual(fs.readdirSync(dir), ['sub']);
      assert.deepEqual(fs.readdirSync(out), []);
    },
  },
];

describe('-o OUT for each kind of OUT', { concurrency: true }, () => {
  for (const c of CASES) test(c.name, { skip: c.root && !isRoot && 'needs root' }, async () => {
    const dir = freshDir();
    const ctx = {};
    const out = c.setup(dir, ctx);
    assert.ok(out !== null, `${c.name}: mknod failed as root`);
    const args = c.args ? c.args(out, dir) : ['compress', PROSE, '-o', out];
    const r = c.umask
      ? await cli(args, { shell: `umask ${c.umask}; exec "$0" "$@"` })
      : await cli(args);
    await c.check(r, out, dir, ctx);
  });
});

// Starts `compress -o out` on a standard input that stays open, and resolves
// once its temporary file exists.
async function startWriting(out) {
  const child = spawn(process.execPath, [BIN, 'compress', '-o', out]);
  const done = new Promise((resolve) => {
    child.on('close', (status, signal) => resolve({ status, signal }));
  });
  child.stdin.on('error', () => {});
  child.stdin.write('the first part of the text, ');
  const dir = path.dirname(out);
  while (!fs.readdirSync(dir).some((name) => name.endsWith('.tmp'))) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return { child, done };
}

test('a run stopped by SIGINT or SIGTERM leaves OUT as it was and no temporary file', async () => {
  await Promise.all(['SIGINT', 'SIGTERM', 'SIGHUP'].map(async (signal) => {
    const dir = freshDir();
    const out = path.join(dir, 'out.txt');
    fs.writeFileSync(out, 'keep me');
    const { child, done } = await startWriting(out);
    child.kill(signal);
    assert.deepEqual(await done, { status: null, signal }, signal);
    assert.equal(fs.readFileSync(out, 'utf8'), 'keep me');
    assert.deepEqual(fs.readdirSync(dir), ['out.txt'], signal);
  }));
});

test('after SIGKILL the next run to the same OUT removes the stale temporary file', async () => {
  const dir = freshDir();
  const out = path.join(dir, 'out.txt');
  const { child, done } = await startWriting(out);
  child.kill('SIGKILL');
  await done;
  const [stale] = fs.readdirSync(dir);
  assert.match(stale, new RegExp(`^\\.out\\.txt\\.${child.pid}\\.[0-9a-f]{8}\\.tmp$`));
  // What the next run must leave alone: a temporary file of a live process
  // (this one), one of another OUT, and other names.
  const keep = [`.out.txt.${process.pid}.0123abcd.tmp`, `.other.txt.${child.pid}.0123abcd.tmp`,
    `.out.txt.${child.pid}.tmp`, 'out.txt.tmp'];
  for (const name of keep) fs.writeFileSync(path.join(dir, name), '');
  const r = await cli(['compress', PROSE, '-o', out]);
  assert.equal(r.status, 0, r.stderr);
  assert.ok(fs.readFileSync(out).equals(COMPRESSED));
  assert.deepEqual(fs.readdirSync(dir).sort(), [...keep, 'out.txt'].sort());
});
