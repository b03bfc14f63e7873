'use strict';
// The command's input: a FILE or standard input opened and told apart
// (regular file or stream), and a regular file's check that it is all UTF-8.

const fs = require('node:fs');
const { Utf8Checker } = require('../utf8.js');
const { isOpenAs } = require('./output-file.js');
const { fileError } = require('../errors.js');
const { systemError } = require('../errors.js');

const READ_SIZE = 1024 * 1024;
const STDIN_NAME = '<stdin>';

// Opens the input; a FILE argument is checked to be readable before any
// output exists. Anything but a regular file (a pipe, a FIFO, a device) is
// read once, as a stream, like standard input.
function openInput(file) {
  if (file === '-') {
    const st = stdinStat();
    // A regular file on standard input (`< FILE`) is read as a FILE is, from
    // where the descriptor stands, where the system says where that is.
    const start = st.isFile() ? stdinOffset() : null;
    if (start !== null) {
      return { name: STDIN_NAME, fd: 0, size: Math.max(0, st.size - start), start, regular: true, stat: st };
    }
    return { name: STDIN_NAME, fd: null, size: 0, regular: false, stat: st };
  }
  let fd;
  try {
    const named = fs.statSync(file);
    if (!named.isFile() && !named.isDirectory() && isOpenAs(named, 0)) {
      return { name: file, fd: null, size: 0, regular: false };
    }
    fd = fs.openSync(file, 'r');
    const st = fs.fstatSync(fd);
    if (st.isDirectory()) throw systemError('EISDIR', 'is a directory');
    return { name: file, fd, size: st.isFile() ? st.size : 0, start: 0, regular: st.isFile(), stat: st };
  } catch (err) {
    if (fd !== undefined) fs.closeSync(fd);
    throw fileError(file, err);
  }
}

// What standard input is, refused where it cannot be read: a directory, or
// no descriptor at all.
function stdinStat() {
  let st;
  try {
    st = fs.fstatSync(0);
  } catch (err) {
    throw fileError(STDIN_NAME, err);
  }
  if (st.isDirectory()) throw fileError(STDIN_NAME, systemError('EISDIR', 'is a directory'));
  if (closedAtStart(0, st)) {
    throw fileError(STDIN_NAME, systemError('EBADF', 'bad file descriptor (standard input is closed)'));
  }
  return st;
}

// Was standard descriptor `fd` (stat `st`) closed when the process started?
// Node.js puts /dev/null, opened for reading and writing, in its place; on
// Linux that is told apart from a `< /dev/null` or `> /dev/null` by the
// descriptor's flags.
function closedAtStart(fd, st) {
  return process.platform === 'linux' && st.isCharacterDevice() && st.rdev === DEV_NULL && openReadWrite(fd);
}

// The offset of standard input's descriptor, or null where it is unknown.
function stdinOffset() {
  if (process.platform !== 'linux') return null;
  try {
    const m = /^pos:\s*(\d+)$/m.exec(fs.readFileSync('/proc/self/fdinfo/0', 'utf8'));
    return m === null ? null : Number(m[1]);
  } catch {
    return null;
  }
}

// Linux's number of /dev/null (1, 3).
const DEV_NULL = (1 << 8) | 3;

function openReadWrite(fd) {
  try {
    const m = /^flags:\s*([0-7]+)$/m.exec(fs.readFileSync(`/proc/self/fdinfo/${fd}`, 'utf8'));
    return m !== null && (parseInt(m[1], 8) & 3) === fs.constants.O_RDWR;
  } catch {
    return false;
  }
}

function inputStream(input) {
  if (input.fd === null) return process.stdin;
  // A regular file is read from its start, whatever the first pass did; a
  // pipe cannot seek.
  const start = input.regular ? input.start : undefined;
  return fs.createReadStream(null, { fd: input.fd, highWaterMark: READ_SIZE, start });
}

// Reads a regular file once to make sure it is all UTF-8, so that nothing
// reaches standard output for a file that will be refused.
// The reads go through the event loop, so that Ctrl-C is handled at once.
async function checkFile(input, progress) {
  const checker = new Utf8Checker();
  const buf = Buffer.allocUnsafe(4 * READ_SIZE);
  let position = input.start;
  try {
    for (;;) {
      const n = await readAt(input.fd, buf, position);
      if (n === 0) break;
      checker.push(buf.subarray(0, n));
      position += n;
      progress.update(position - input.start, null);
    }
    checker.finish();
  } catch (err) {
    throw fileError(input.name, err);
  } finally {
    progress.done();
  }
}

function readAt(fd, buf, position) {
  return new Promise((resolve, reject) => {
    fs.read(fd, buf, 0, buf.length, position, (err, n) => (err ? reject(err) : resolve(n)));
  });
}

module.exports = { READ_SIZE, openInput, inputStream, checkFile, closedAtStart };
