'use strict';
// Where the command's `-o OUT` output goes, chosen by what OUT is:
//   - a regular file, or nothing yet: the output is written under a temporary
//     name beside it and renamed over it only when the run has succeeded, so
//     that a failed run leaves OUT as it was. A symbolic link is followed and
//     its target is the file replaced; the temporary file gets OUT's mode.
//   - a regular file with more than one hard link: written the same way, then
//     copied into OUT in place at the end, so that every name of the file sees
//     the new content (a rename would give OUT a new file of its own).
//   - anything else (a device, a FIFO, a socket): opened and written directly.
// A live run holds a lock on its temporary file; the next run removes those
// of runs that were killed, whose lock it can take. The in-place copy into a
// hard-linked OUT is made under a lock on OUT, one run after the other, and
// only once the space for it is reserved; a copy stopped part-way keeps the
// temporary file, under a name no cleanup takes.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { systemReason, systemError, fileError, reportAgainst } = require('../errors.js');
const fileLock = require('./file-lock.js');

const REPLACE = 'replace';
const IN_PLACE = 'in-place';
const DIRECT = 'direct';
const COPY_SIZE = 1024 * 1024;

function statOrNull(file, lstat) {
  try {
    return lstat ? fs.lstatSync(file) : fs.statSync(file);
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
}

// Where a new file named `target` would be created: a dangling symbolic link
// is followed to the name it points at. Directories are resolved by the
// system, so that ".." in a link means what the kernel takes it to mean.
function newFilePath(target) {
  let file = target;
  for (let hops = 0; hops < 40; hops++) {
    const dir = fs.realpathSync.native(path.dirname(file));
    file = path.join(dir, path.basename(file));
    const st = statOrNull(file, true);
    if (st === null || !st.isSymbolicLink()) return file;
    const link = fs.readlinkSync(file);
    // A link to `target/` names a directory, which the run cannot create.
    if (namesDirectory(link)) throw systemError('EISDIR', 'is a directory');
    file = path.resolve(dir, link);
  }
  throw systemError('ELOOP', 'too many levels of symbolic links');
}

// A name that ends in a separator names a directory, whatever is there.
function namesDirectory(name) {
  return name.endsWith('/') || (process.platform === 'win32' && name.endsWith('\\'));
}

// What OUT is and the file to write: { kind, file, stat }.
function resolveTarget(target) {
  const st = statOrNull(target, false);
  if (st === null && namesDirectory(target)) throw systemError('EISDIR', 'is a directory');
  if (st === null) return { kind: REPLACE, file: newFilePath(target), stat: null };
  if (st.isDirectory()) throw systemError('EISDIR', 'is a directory');
  // Devices, FIFOs and sockets: the system follows any link on open, /proc's
  // magic links (/dev/stdout) included.
  if (!st.isFile()) return { kind: DIRECT, file: target, stat: st };
  const file = fs.realpathSync.native(target);
  checkMayReplace(file, st);
  return { kind: st.nlink > 1 ? IN_PLACE : REPLACE, file, stat: st };
}

// Refuses an existing regular OUT that the caller may not write over, as the
// shell's `>` would: one without write permission for the caller, and, in a
// sticky directory that others may write (the system's temporary directory),
// one that belongs to neither the caller nor the directory's owner, which
// another user may have planted there to be handed the output. That is what
// the kernel's fs.protected_regular does for `>`, whatever the sysctl says
// here: OUT is never opened with O_CREAT, so the kernel would not.
function checkMayReplace(file, st) {
  fs.accessSync(file, fs.constants.W_OK);
  if (!process.geteuid) return;
  const uid = process.geteuid();
  if (st.uid === uid) return;
  const dir = fs.statSync(path.dirname(file));
  if ((dir.mode & 0o1000) !== 0 && (dir.mode & 0o022) !== 0 && st.uid !== dir.uid) {
    throw systemError('EACCES', 'permission denied (a file of another user in a sticky directory that others may write)');
  }
}

// The longest name most file systems allow, in bytes.
const NAME_MAX = 255;
// What a temporary name adds after its prefix: the process id (at most 7
// digits), the random part and the longest suffix (`.kept`).
const TEMP_TAIL = '4194304.0123abcd.kept'.length;

// The start of the temporary names of `file`: `.OUT.`, or where that would
// make a name longer than the file system allows, `.` and a short hash of
// OUT's name, so that every name OUT may have works.
function tempPrefix(file) {
  const base = path.basename(file);
  const readable = `.${base}.`;
  if (Buffer.byteLength(readable) + TEMP_TAIL <= NAME_MAX) return readable;
  return `.${crypto.createHash('sha256').update(base).digest('hex').slice(0, 16)}.`;
}

function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

// A temporary file is made under a name of its own, locked, then renamed to
// the name cleanup looks at: it never sees one that is not locked yet. One
// being copied into a hard-linked OUT is named `.kept`, which is never removed.
const TEMP_NAME = /^(\d+)\.[0-9a-f]{8}\.(tmp|new)$/;
// A `.new` name lives for the moment between its creation and its rename.
const NEW_STALE_MS = 60 * 1000;

// Removes temporary files of this naming beside `file` left by runs that
// were killed (SIGKILL, a crash, a power cut). A live run holds a lock on
// its file: one whose lock can be taken is dead, whichever PID namespace
// made it. Where locks cannot be taken, the process id in the name decides.
// A process alive here with that id is never robbed (a run of an older
// version, which took no lock).
// The names beside `file` of this naming, each with what follows the
// prefix: [{ name, rest }], in name order; none where the directory cannot
// be read.
function namesBeside(file) {
  const prefix = tempPrefix(file);
  let names;
  try {
    names = fs.readdirSync(path.dirname(file));
  } catch {
    return [];
  }
  return names.sort().filter((name) => name.startsWith(prefix)).map((name) => ({ name, rest: name.slice(prefix.length) }));
}

function removeStaleTemps(file) {
  const dir = path.dirname(file);
  for (const { name, rest } of namesBeside(file)) {
    const m = TEMP_NAME.exec(rest);
    if (!m) continue;
    const pid = Number(m[1]);
    if (pid === process.pid || isAlive(pid)) continue;
    removeIfDead(path.join(dir, name), m[2] === 'new');
  }
}

const KEPT_NAME = /^\d+\.[0-9a-f]{8}\.kept$/;

// The `.kept` copies of `file` that earlier runs left beside it, each the
// whole output of a run whose copy into it stopped part-way, which no run
// removes: [{ file, size }], in name order. One whose lock is held is a live
// run's, copying now, and is not listed.
function keptCopies(file) {
  const dir = path.dirname(file);
  const kept = [];
  for (const { name, rest } of namesBeside(file)) {
    if (!KEPT_NAME.test(rest)) continue;
    const copy = path.join(dir, name);
    let fd;
    try {
      fd = fs.openSync(copy, fs.constants.O_RDONLY | (fs.constants.O_NOFOLLOW || 0));
      const st = fs.fstatSync(fd);
      if (st.isFile() && fileLock.tryLock(fd) !== false) kept.push({ file: copy, size: st.size });
    } catch {
      // Not ours to read (another user's run), so its lock cannot be asked:
      // named all the same. Gone meanwhile: nothing to name.
      let st = null;
      try {
        if (fd === undefined) st = fs.lstatSync(copy);
      } catch {
        // Gone.
      }
      if (st !== null && st.isFile()) kept.push({ file: copy, size: st.size });
    } finally {
      if (fd !== undefined) fs.closeSync(fd);
    }
  }
  return kept;
}

function removeIfDead(stale, isNew) {
  let fd;
  try {
    const st = fs.lstatSync(stale);
    if (!st.isFile() || (isNew && Date.now() - st.mtimeMs < NEW_STALE_MS)) return;
    fd = fs.openSync(stale, fs.constants.O_RDONLY | (fs.constants.O_NOFOLLOW || 0));
    // Removed while the lock is ours: its run cannot be alive.
    if (fileLock.tryLock(fd) !== false) fs.unlinkSync(stale);
  } catch {
    // Gone already, or not ours to open or remove: it does no harm.
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

// Opens a FIFO without holding up the event loop: it waits for a reader, and
// Ctrl-C must still work meanwhile.
function openDirect(file) {
  return new Promise((resolve, reject) => {
    fs.open(file, fs.constants.O_WRONLY, (err, fd) => (err ? reject(err) : resolve(fd)));
  });
}

// Is `st` the file that descriptor `fd` already reads or writes
// (`/dev/stdin`, `-o /dev/stdout`: a socket that cannot be opened again, or
// a file opened to append)?
function isOpenAs(st, fd) {
  try {
    const open = fs.fstatSync(fd);
    return open.dev === st.dev && open.ino === st.ino;
  } catch {
    return false;
  }
}

class OutputFile {
  // Resolves to an OutputFile for `target`, the name the user gave, or to
  // null when `target` is standard output itself.
  static async open(target) {
    let resolved;
    try {
      resolved = resolveTarget(target);
    } catch (err) {
      throw fileError(target, err);
    }
    if (resolved.stat !== null && isOpenAs(resolved.stat, 1)) return null;
    const output = new OutputFile(target, resolved);
    try {
      if (resolved.kind === DIRECT) output.fd = await openDirect(resolved.file);
      else {
        output.kept = keptCopies(resolved.file);
        output.createTemp();
      }
    } catch (err) {
      output.discard();
      throw fileError(target, err);
    }
    return output;
  }

  // Written as it comes (a device, a FIFO), not replaced at the end.
  get direct() {
    return this.kind === DIRECT;
  }

  constructor(target, { kind, file, stat }) {
    this.target = target;
    this.kind = kind;
    this.file = file;
    this.stat = stat;
    this.temp = null;
    this.fd = null;
    // The copies of OUT that earlier runs kept: [{ file, size }].
    this.kept = [];
  }

  createTemp() {
    removeStaleTemps(this.file);
    const dir = path.dirname(this.file);
    const stem = path.join(dir, `${tempPrefix(this.file)}${process.pid}.${crypto.randomBytes(4).toString('hex')}`);
    const fresh = `${stem}.new`;
    const temp = `${stem}.tmp`;
    // A new file gets the usual mode, as the umask makes it; one that
    // replaces OUT is private until it has OUT's owner and mode.
    const replacing = this.kind === REPLACE && this.stat !== null;
    try {
      // Read back at the end when it is copied in place.
      const flags = this.kind === IN_PLACE ? 'wx+' : 'wx';
      this.fd = fs.openSync(fresh, flags, replacing || this.kind === IN_PLACE ? 0o600 : 0o666);
    } catch (err) {
      throw systemError(err.code, `cannot create a temporary file in ${dir}: ${systemReason(err)}`);
    }
    this.temp = fresh;
    if (replacing) {
      // The owner where the system lets us, then the mode (a change of owner
      // clears the set-id bits). Before the rename: Windows changes the mode
      // of an open file by its name.
      if (process.getuid && (this.stat.uid !== process.getuid() || this.stat.gid !== process.getgid())) {
        try { fs.fchownSync(this.fd, this.stat.uid, this.stat.gid); } catch { /* not permitted */ }
      }
      fs.fchmodSync(this.fd, this.stat.mode & 0o7777);
    }
    fileLock.tryLock(this.fd);
    fs.renameSync(fresh, temp);
    this.temp = temp;
  }

  stream() {
    const out = fs.createWriteStream(null, { fd: this.fd, autoClose: false });
    return reportAgainst(out, this.target);
  }

  // Writes a short text at once (the stats report).
  write(text) {
    try {
      fs.writeSync(this.fd, text);
    } catch (err) {
      throw fileError(this.target, err);
    }
  }

  async commit() {
    try {
      if (this.kind === DIRECT) {
        syncIfSupported(this.fd);
      } else {
        fs.fsyncSync(this.fd);
        if (this.kind === IN_PLACE) await this.copyInto();
        else fs.renameSync(this.temp, this.file);
      }
      fs.closeSync(this.fd);
      this.fd = null;
    } catch (err) {
      this.discard();
      throw fileError(this.target, err);
    }
    this.removeTemp();
  }

  // Copies the finished temporary file over OUT's own content, the whole of
  // it under a lock on OUT (another run writing OUT waits for it), and only
  // once OUT has room for all of it, so that a full disk leaves OUT as it was.
  // From the first write on, OUT is no longer its old content and not yet
  // the new: the temporary file is first renamed to a name that no run
  // cleans up, so that a copy stopped part-way (an input/output error, a
  // file size limit, SIGKILL) keeps the whole new content, and the error
  // says where it is.
  async copyInto() {
    const out = fs.openSync(this.file, fs.constants.O_WRONLY);
    let writing = false;
    try {
      await fileLock.lock(out);
      const size = fs.fstatSync(this.fd).size;
      checkRoom(out, size, this.file);
      const kept = this.temp.replace(/\.tmp$/, '.kept');
      fs.renameSync(this.temp, kept);
      this.temp = kept;
      writing = true;
      const buf = Buffer.allocUnsafe(COPY_SIZE);
      let position = 0;
      for (;;) {
        const n = fs.readSync(this.fd, buf, 0, buf.length, position);
        if (n === 0) break;
        for (let done = 0; done < n;) done += fs.writeSync(out, buf, done, n - done, position + done);
        position += n;
      }
      fs.ftruncateSync(out, position);
      fs.fsyncSync(out);
    } catch (err) {
      if (!writing) throw err;
      // Kept, not removed with the rest of the run.
      const kept = this.temp;
      this.temp = null;
      throw systemError(err.code, `${systemReason(err)} (the copy into it stopped part-way, so it may hold ` +
        `neither its old content nor the new; the new content is kept whole in ${kept})`);
    } finally {
      // Closing it drops the lock.
      fs.closeSync(out);
    }
  }

  discard() {
    if (this.fd !== null) {
      try { fs.closeSync(this.fd); } catch { /* already closed */ }
      this.fd = null;
    }
    this.removeTemp();
  }

  removeTemp() {
    if (this.temp === null) return;
    try {
      fs.unlinkSync(this.temp);
    } catch {
      // Renamed over OUT, or gone.
    }
    this.temp = null;
  }
}

// Refuses, before anything of OUT is changed, to write `size` bytes over the
// file open as `out` where the disk has no room for them: the room is
// reserved where the system can do that, or else the free space is checked
// against what the file does not hold yet.
function checkRoom(out, size, file) {
  const reserved = fileLock.reserve(out, size);
  if (reserved === true) return;
  const full = () => systemError('ENOSPC', 'no space left on device (the file is left as it was)');
  if (reserved === false) throw full();
  if (typeof fs.statfsSync !== 'function') return;
  let fsInfo;
  try {
    fsInfo = fs.statfsSync(file);
  } catch {
    return;
  }
  const held = fs.fstatSync(out).blocks * 512;
  if (size > held && size - held > fsInfo.bavail * fsInfo.bsize) throw full();
}

function syncIfSupported(fd) {
  try {
    fs.fsyncSync(fd);
  } catch (err) {
    // Terminals, pipes and character devices cannot be synced.
    if (err.code !== 'EINVAL' && err.code !== 'ENOTSUP') throw err;
  }
}

module.exports = { isOpenAs, OutputFile };
