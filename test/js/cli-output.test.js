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
const { BIN, cli, hasRootRights } = require('./helpers/cli.js');

const PROSE = path.join(FIXTURES, 'prose.txt');
const COMPRESSED = Buffer.from(native.compressText(fixture('prose.txt').toString()));
const isRoot = hasRootRights();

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
    name: 'a file with the set-group-id bit keeps it',
    setup: (dir) => {
      const out = path.join(dir, 'out.txt');
      fs.writeFileSync(out, 'old');
      fs.chmodSync(out, 0o2640);
      return out;
    },
    check: (r, out) => {
      assert.equal(r.status, 0, r.stderr);
      assert.equal(fs.statSync(out).mode & 0o7777, 0o2640);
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
  {
    name: 'a name ending in / that does not exist is refused, as > refuses it',
    setup: (dir) => path.join(dir, 'newname/'),
    check: (r, out, dir) => {
      assert.equal(r.status, 1);
      assert.equal(r.stderr, `glyph-codec: ${out}: is a directory\n`);
      assert.deepEqual(fs.readdirSync(dir), []);
    },
  },
  {
    name: 'a dangling link to target/ is refused: it names a directory',
    setup: (dir) => {
      fs.symlinkSync('target/', path.join(dir, 'link'));
      return path.join(dir, 'link');
    },
    check: (r, out, dir) => {
      assert.equal(r.status, 1);
      assert.equal(r.stderr, `glyph-codec: ${out}: is a directory\n`);
      assert.deepEqual(fs.readdirSync(dir), ['link']);
    },
  },
  ...[232, 240, 255].map((length) => ({
    name: `a name of ${length} bytes, new or replaced, is written`,
    setup: (dir) => path.join(dir, 'n'.repeat(length - 4) + '.txt'),
    check: async (r, out, dir) => {
      assert.equal(r.status, 0, r.stderr);
      assert.ok(fs.readFileSync(out).equals(COMPRESSED));
      const again = await cli(['compress', PROSE, '-o', out]);
      assert.equal(again.status, 0, again.stderr);
      assert.deepEqual(fs.readdirSync(dir), [path.basename(out)]);
    },
  })),
];

// Under Windows there are no FIFOs, POSIX modes or set-group-id bits, and
// a signal cannot be sent to stop a process that it could catch.
const WINDOWS = process.platform === 'win32';

describe('-o OUT for each kind of OUT', {
  concurrency: true,
  skip: WINDOWS ? 'the kinds of OUT are FIFOs, devices, links and POSIX modes' : false,
}, () => {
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

// Another user, for the files another user plants and for runs as one.
const NOBODY = (() => {
  const id = (flag) => Number(spawnSync('id', [flag, 'nobody'], { encoding: 'utf8' }).stdout.trim());
  return isRoot && spawnSync('id', ['nobody']).status === 0 ? { uid: id('-u'), gid: id('-g') } : null;
})();

// Each case: a directory of the given mode and owner holds OUT, of the given
// owner and mode (with a second hard link where `linked`); `compress PROSE
// -o OUT` runs as root or as nobody. A refused OUT is left as it was.
const PERMISSION_CASES = [
  ['another user\'s file in a sticky directory that all may write', 'root', 0o1777, 'root', 'nobody', 0o666, false,
    'permission denied (a file of another user in a sticky directory that others may write)'],
  ['... with a second hard link, written in place otherwise', 'root', 0o1777, 'root', 'nobody', 0o666, true,
    'permission denied (a file of another user in a sticky directory that others may write)'],
  ['... in a sticky directory that its group may write', 'root', 0o1770, 'root', 'nobody', 0o666, false,
    'permission denied (a file of another user in a sticky directory that others may write)'],
  ['the sticky directory\'s owner\'s file', 'root', 0o1777, 'nobody', 'nobody', 0o666, false, null],
  ['the caller\'s own file in a sticky directory', 'root', 0o1777, 'root', 'root', 0o644, false, null],
  ['another user\'s file in a directory that is not sticky', 'root', 0o777, 'root', 'nobody', 0o666, false, null],
  ['a write-protected file of another user', 'nobody', 0o777, 'root', 'root', 0o444, false, 'permission denied'],
  ['a write-protected file of the caller\'s', 'nobody', 0o755, 'nobody', 'nobody', 0o444, false, 'permission denied'],
  ['a file the caller may write', 'nobody', 0o755, 'nobody', 'nobody', 0o644, false, null],
];

describe('an OUT the caller may not write over is refused, as the shell\'s > refuses it', {
  concurrency: true,
  skip: NOBODY === null ? 'needs root and the user nobody' : false,
}, () => {
  const ids = (who) => (who === 'root' ? { uid: 0, gid: 0 } : NOBODY);
  for (const [name, runAs, dirMode, dirOwner, fileOwner, fileMode, linked, refusal] of PERMISSION_CASES) {
    test(`${name}: ${refusal === null ? 'written' : 'refused'}`, async () => {
      const top = freshDir();
      // The other user must reach the directory: the temporary one is private.
      fs.chmodSync(tmp, 0o711);
      fs.chmodSync(top, 0o711);
      const dir = path.join(top, 'shared');
      fs.mkdirSync(dir);
      fs.chownSync(dir, ids(dirOwner).uid, ids(dirOwner).gid);
      fs.chmodSync(dir, dirMode);
      const out = path.join(dir, 'report.gc');
      fs.writeFileSync(out, 'planted');
      if (linked) fs.linkSync(out, path.join(dir, 'her-link'));
      fs.chownSync(out, ids(fileOwner).uid, ids(fileOwner).gid);
      fs.chmodSync(out, fileMode);
      const r = await cli(['compress', PROSE, '-o', out], runAs === 'root' ? {} : NOBODY);
      const st = fs.statSync(out);
      if (refusal === null) {
        assert.equal(r.status, 0, r.stderr);
        assert.ok(fs.readFileSync(out).equals(COMPRESSED));
        return;
      }
      assert.equal(r.status, 1);
      assert.equal(r.stderr, `glyph-codec: ${out}: ${refusal}\n`);
      assert.equal(fs.readFileSync(out, 'utf8'), 'planted');
      assert.deepEqual([st.uid, st.mode & 0o7777], [ids(fileOwner).uid, fileMode]);
      assert.deepEqual(fs.readdirSync(dir).sort(), linked ? ['her-link', 'report.gc'] : ['report.gc']);
    });
  }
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

test('a run stopped by SIGINT or SIGTERM leaves OUT as it was and no temporary file', {
  skip: WINDOWS ? 'Windows has no SIGINT or SIGTERM to send to a process' : false,
}, async () => {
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

// Locks are taken with util-linux's flock(1) and space reserved with
// fallocate(1); without them (Windows, macOS) the older rules hold.
// The tools run without the environment's LD_PRELOAD (the sanitizer run's
// ASan runtime), which only the command needs.
const toolEnv = { ...process.env };
delete toolEnv.LD_PRELOAD;
const hasTool = (name) => spawnSync('sh', ['-c', `command -v ${name}`], { env: toolEnv }).status === 0;
const LOCKS = process.platform === 'linux' && hasTool('flock');
const noLocks = LOCKS ? false : 'needs Linux and flock(1)';

// A process that holds an exclusive flock on `file` until release() is called.
async function holdLock(file) {
  const child = spawn('flock', ['--exclusive', file, 'sh', '-c', 'echo locked; exec cat >/dev/null'], { env: toolEnv });
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.on('error', reject);
  });
  const closed = new Promise((resolve) => child.on('close', resolve));
  return { release: () => { child.stdin.end(); return closed; } };
}

const exited = (child) => new Promise((resolve) => {
  child.on('close', (status, signal) => resolve({ status, signal }));
});

test('runs writing the same hard-linked OUT take turns: one waits for the other\'s whole copy', {
  skip: noLocks,
}, async () => {
  const dir = freshDir();
  const out = path.join(dir, 'out.txt');
  const link = path.join(dir, 'link.txt');
  fs.writeFileSync(out, 'keep me');
  fs.linkSync(out, link);
  // While another holds OUT's lock, a run makes its output but does not copy it.
  const holder = await holdLock(out);
  const child = spawn(process.execPath, [BIN, 'compress', PROSE, '-o', out, '-q']);
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const done = exited(child);
  try {
    const early = await Promise.race([done, new Promise((resolve) => setTimeout(() => resolve(null), 1500))]);
    assert.equal(early, null, `the run did not wait for the lock: ${stderr}`);
    assert.equal(fs.readFileSync(link, 'utf8'), 'keep me');
  } finally {
    await holder.release();
  }
  assert.deepEqual(await done, { status: 0, signal: null }, stderr);
  assert.ok(fs.readFileSync(link).equals(COMPRESSED));

  // Two runs at once: OUT ends as one whole output, never a mix.
  const texts = ['the first text, line after line.\n', 'function other(the) { return this; }\n']
    .map((line) => line.repeat(200000));
  const inputs = texts.map((t, i) => {
    const file = path.join(dir, `in${i}.txt`);
    fs.writeFileSync(file, t);
    return file;
  });
  const results = await Promise.all(inputs.map((file) => cli(['compress', file, '-o', out, '-q'])));
  for (const r of results) assert.equal(r.status, 0, r.stderr);
  const got = fs.readFileSync(link, 'utf8');
  assert.ok(texts.some((t) => got === native.compressText(t)), 'OUT is a mix of both outputs');
  assert.deepEqual(fs.readdirSync(dir).sort(), ['in0.txt', 'in1.txt', 'link.txt', 'out.txt']);
});

// The processes other than `except` that have `file` open, by their /proc entries.
function openers(file, except) {
  const real = fs.realpathSync(file);
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name) && Number(name) !== except)) {
    let fds = [];
    try {
      fds = fs.readdirSync(`/proc/${pid}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      try {
        if (fs.readlinkSync(`/proc/${pid}/fd/${fd}`) === real) found.push(Number(pid));
      } catch {
        // Closed meanwhile.
      }
    }
  }
  return found;
}

test('a run stopped while it waits for OUT\'s lock leaves no process behind', {
  skip: LOCKS ? false : noLocks,
}, async () => {
  const dir = freshDir();
  const out = path.join(dir, 'out.txt');
  fs.writeFileSync(out, 'keep me');
  fs.linkSync(out, path.join(dir, 'link.txt'));
  const holder = await holdLock(out);
  const holders = openers(out, process.pid);
  try {
    await Promise.all(['SIGINT', 'SIGTERM', 'SIGHUP'].map(async (signal) => {
      const child = spawn(process.execPath, [BIN, 'compress', PROSE, '-o', out, '-q']);
      const done = exited(child);
      // Waiting: its output is made, and the lock is not free.
      const temp = new RegExp(`^\\.out\\.txt\\.${child.pid}\\.[0-9a-f]{8}\\.tmp$`);
      const made = () => fs.readdirSync(dir).some((name) => temp.test(name) &&
        fs.statSync(path.join(dir, name)).size === COMPRESSED.length);
      for (let waited = 0; !made(); waited += 20) {
        assert.ok(waited < 20000, 'no finished temporary file');
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      await new Promise((resolve) => setTimeout(resolve, 300));
      child.kill(signal);
      assert.deepEqual(await done, { status: null, signal }, signal);
    }));
    const left = openers(out, process.pid).filter((pid) => !holders.includes(pid));
    for (const pid of left) process.kill(pid, 'SIGKILL');
    assert.deepEqual(left, [], 'processes of the stopped runs hold OUT open');
  } finally {
    await holder.release();
  }
  assert.equal(fs.readFileSync(out, 'utf8'), 'keep me');
  assert.deepEqual(fs.readdirSync(dir).sort(), ['link.txt', 'out.txt']);
});

test('a temporary file whose lock is held stays, whatever process id its name holds', {
  skip: noLocks,
}, async () => {
  const dir = freshDir();
  const out = path.join(dir, 'out.txt');
  // A run in another PID namespace: its process id means nothing here (this
  // one is a process that has ended), but it holds its lock.
  const gone = spawnSync(process.execPath, ['-e', '']).pid;
  const live = path.join(dir, `.out.txt.${gone}.0123abcd.tmp`);
  const dead = path.join(dir, `.out.txt.${gone}.4567cdef.tmp`);
  fs.writeFileSync(live, 'being written');
  fs.writeFileSync(dead, 'left by a killed run');
  const holder = await holdLock(live);
  try {
    // A live run of this namespace, too, keeps its file through another
    // run's cleanup and ends well.
    const writer = await startWriting(out);
    try {
      const r = await cli(['compress', PROSE, '-o', out]);
      assert.equal(r.status, 0, r.stderr);
      assert.ok(fs.existsSync(live), 'a locked temporary file was removed');
      assert.ok(!fs.existsSync(dead), 'an unlocked stale temporary file was kept');
    } finally {
      writer.child.stdin.end('and the rest.\n');
    }
    assert.deepEqual(await writer.done, { status: 0, signal: null });
    assert.equal(fs.readFileSync(out, 'utf8'), native.compressText('the first part of the text, and the rest.\n'));
  } finally {
    await holder.release();
  }
  assert.deepEqual(fs.readdirSync(dir).sort(), [path.basename(live), 'out.txt'].sort());
});

// The in-place copy into a hard-linked OUT stopped part-way by a real write
// error: the run waits for OUT's lock with its output made, the test then
// lowers its file size limit (prlimit(1); Node.js ignores SIGXFSZ, so the
// write fails with EFBIG) below the output's size and lets it copy.
test('a copy into a hard-linked OUT that fails part-way keeps the new content and names it', {
  skip: LOCKS && hasTool('prlimit') ? false : 'needs Linux, flock(1) and prlimit(1)',
}, async (t) => {
  const dir = freshDir();
  const out = path.join(dir, 'out.txt');
  const link = path.join(dir, 'link.txt');
  const oldText = 'keep me\n'.repeat(200);
  fs.writeFileSync(out, oldText);
  fs.linkSync(out, link);
  const holder = await holdLock(out);
  const child = spawn(process.execPath, [BIN, 'compress', PROSE, '-o', out, '-q']);
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const done = exited(child);
  const limit = COMPRESSED.length >> 1;
  let limited = null;
  try {
    const temp = new RegExp(`^\\.out\\.txt\\.${child.pid}\\.[0-9a-f]{8}\\.tmp$`);
    const made = () => fs.readdirSync(dir).some((name) => temp.test(name) &&
      fs.statSync(path.join(dir, name)).size === COMPRESSED.length);
    for (let waited = 0; !made(); waited += 20) {
      assert.ok(waited < 20000, `no finished temporary file: ${stderr}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    limited = spawnSync('prlimit', ['--pid', String(child.pid), `--fsize=${limit}:${limit}`],
      { env: toolEnv, encoding: 'utf8' });
  } finally {
    await holder.release();
  }
  if (limited.status !== 0) {
    await done;
    t.skip(`prlimit(1) may not change the run's limits here: ${limited.stderr}`);
    return;
  }
  assert.deepEqual(await done, { status: 1, signal: null }, stderr);
  const m = /^glyph-codec: (.*): file too large \(the copy into it stopped part-way, so it may hold neither its old content nor the new; the new content is kept whole in (.*)\)\n$/
    .exec(stderr);
  assert.ok(m, stderr);
  assert.equal(m[1], out);
  assert.equal(path.dirname(m[2]), fs.realpathSync(dir));
  assert.ok(fs.readFileSync(m[2]).equals(COMPRESSED), 'the kept file is not the whole output');
  // The fault was real: OUT holds the start of the new content, the old after it.
  const now = fs.readFileSync(link);
  assert.ok(now.subarray(0, limit).equals(COMPRESSED.subarray(0, limit)));
  assert.equal(now.subarray(limit).toString(), oldText.slice(limit));

  // No later run removes it; one that succeeds makes OUT whole again.
  const r = await cli(['compress', PROSE, '-o', out]);
  assert.equal(r.status, 0, r.stderr);
  assert.ok(fs.readFileSync(link).equals(COMPRESSED));
  assert.deepEqual(fs.readdirSync(dir).sort(), [path.basename(m[2]), 'link.txt', 'out.txt'].sort());
});

test('a run onto OUT names, with its size, each copy of OUT that earlier runs kept', async () => {
  const dir = freshDir();
  const out = path.join(dir, 'out.txt');
  fs.writeFileSync(out, 'old');
  fs.linkSync(out, path.join(dir, 'link.txt'));
  const gone = spawnSync(process.execPath, ['-e', '']).pid;
  const kept = [[`.out.txt.${gone}.0123abcd.kept`, 1234], [`.out.txt.${gone}.4567cdef.kept`, 0]];
  for (const [name, size] of kept) fs.writeFileSync(path.join(dir, name), Buffer.alloc(size, 'k'));
  // Not named: another OUT's copy, other names, and where locks are taken a
  // live run's copy (its lock is held).
  const live = `.out.txt.${gone}.89abcdef.kept`;
  const others = [`.other.txt.${gone}.0123abcd.kept`, `.out.txt.${gone}.kept`, ...(LOCKS ? [live] : [])];
  for (const name of others) fs.writeFileSync(path.join(dir, name), 'x');
  const holder = LOCKS ? await holdLock(path.join(dir, live)) : null;
  let r;
  try {
    r = await cli(['compress', PROSE, '-o', out]);
  } finally {
    if (holder) await holder.release();
  }
  assert.equal(r.status, 0, r.stderr);
  const real = fs.realpathSync(dir);
  assert.equal(r.stderr, kept.map(([name, size]) => `glyph-codec: ${out}: an earlier run's copy into it stopped ` +
    `part-way; its whole output is kept in ${path.join(real, name)} (${size} bytes)\n`).join(''));
  assert.ok(fs.readFileSync(out).equals(COMPRESSED));
  assert.deepEqual(fs.readdirSync(dir).sort(),
    ['link.txt', 'out.txt', ...kept.map(([name]) => name), ...others].sort());
});

// A file system of its own, 1 MiB of tmpfs, mounted in a user and mount
// namespace of the test's: nothing of the machine's is mounted or filled.
const SMALL_FS = process.platform === 'linux' && hasTool('unshare') &&
  spawnSync('unshare', ['-rm', 'sh', '-c', 'd=$(mktemp -d) && mount -t tmpfs -o size=64k none "$d"; r=$?; ' +
    'umount "$d" 2>/dev/null; rmdir "$d"; exit $r'], { env: toolEnv }).status === 0;

test('a hard-linked OUT on a full disk is left as it was', {
  skip: SMALL_FS ? false : 'needs a user namespace to mount a small tmpfs in',
}, async () => {
  const dir = freshDir();
  const mnt = path.join(dir, 'mnt');
  fs.mkdirSync(mnt);
  const random = require('./helpers/texts.js').rng(17);
  const words = ['the', 'function', 'river', 'quartz', 'delta', 'of', 'return', 'mango'];
  let text = '';
  while (text.length < 300 * 1024) text += `${words[Math.floor(random() * words.length)]} `;
  const input = path.join(dir, 'in.txt');
  fs.writeFileSync(input, text);
  const newSize = Buffer.byteLength(native.compressText(text));
  const oldText = 'keep me\n'.repeat(100 * 128);
  const page = 4096;
  const pages = (n) => Math.ceil(n / page);
  // Room for the temporary file and a little more, not for a second copy.
  const filler = (256 - pages(oldText.length) - pages(newSize) - 10) * page;
  const noFallocate = path.join(dir, 'bin');
  fs.mkdirSync(noFallocate);
  fs.symlinkSync(spawnSync('sh', ['-c', 'command -v flock'], { encoding: 'utf8', env: toolEnv }).stdout.trim(),
    path.join(noFallocate, 'flock'));
  // With fallocate(1) the room is reserved; without it the free space is checked.
  for (const pathVar of [process.env.PATH, noFallocate]) {
    const script = `mount -t tmpfs -o size=1m none "$MNT" || exit 99
      cp "$OLD" "$MNT/out.txt" && ln "$MNT/out.txt" "$MNT/link.txt" &&
      head -c ${filler} /dev/zero > "$MNT/filler" || exit 98
      PATH="$TOOLS" LD_PRELOAD="$GC_PRELOAD" "$NODE" "$BIN" compress "$IN" -o "$MNT/out.txt"; echo "status $?"
      cmp "$MNT/link.txt" "$OLD" && echo same; ls -a "$MNT"`;
    fs.writeFileSync(path.join(dir, 'old.txt'), oldText);
    const r = spawnSync('unshare', ['-rm', 'sh', '-c', script], {
      encoding: 'utf8',
      env: { ...toolEnv, MNT: mnt, OLD: path.join(dir, 'old.txt'), TOOLS: pathVar, NODE: process.execPath,
        BIN, IN: input, GC_PRELOAD: process.env.LD_PRELOAD || '' },
    });
    const label = pathVar === noFallocate ? 'without fallocate' : 'with fallocate';
    assert.equal(r.status, 0, `${label}: ${r.stderr}`);
    assert.match(r.stdout, /^status 1\nsame\n/, `${label}: ${r.stdout}`);
    assert.match(r.stderr, /out\.txt: no space left on device/, label);
    assert.deepEqual(r.stdout.split('\n').slice(2).filter(Boolean).sort(),
      ['.', '..', 'filler', 'link.txt', 'out.txt'], label);
  }
});
