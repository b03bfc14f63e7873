'use strict';
// The command's standard output: what it is (a regular file, the input
// itself), how a run cuts it back, and writes whose failures are reported.

const fs = require('node:fs');
const { fileError } = require('../errors.js');
const { systemError } = require('../errors.js');

// Standard output that is a regular file written at its end and not opened
// to append (`> out`): returns a function that cuts it back to its length
// now, or null for any other standard output (a pipe, a terminal, a file
// written from the middle, a system that does not say where the descriptor
// writes). A file opened to append (`>> log`) is never cut: other writers
// may append to it meanwhile, and their lines would go with ours.
function stdoutRollback() {
  if (process.platform !== 'linux') return null;
  let st;
  let info;
  try {
    st = fs.fstatSync(1);
    if (!st.isFile()) return null;
    info = fs.readFileSync('/proc/self/fdinfo/1', 'utf8');
  } catch {
    return null;
  }
  const pos = /^pos:\s*(\d+)$/m.exec(info);
  const flags = /^flags:\s*([0-7]+)$/m.exec(info);
  if (pos === null || flags === null) return null;
  if ((parseInt(flags[1], 8) & fs.constants.O_APPEND) !== 0 || Number(pos[1]) !== st.size) return null;
  const size = st.size;
  return () => {
    try {
      fs.ftruncateSync(1, size);
    } catch {
      // The error that stopped the run is the one to report.
    }
  };
}

// `compress g.txt >> g.txt` would read its own output for ever: refused, as
// cat refuses it, when standard output is the regular file being read and
// that file holds anything.
function checkNotOwnOutput(input) {
  const st = input.stat;
  if (!st || !st.isFile() || st.size === 0) return;
  let out;
  try {
    out = fs.fstatSync(1);
  } catch {
    return;
  }
  if (out.dev === st.dev && out.ino === st.ino) {
    throw fileError(input.name, systemError('EINVAL', 'input file is output file'));
  }
}

// Output for standard output needs one: a closed one (`>&-`), for which
// Node.js has put /dev/null in its place, would lose it with status 0.
function checkStdoutOpen() {
  const { closedAtStart } = require('./input.js');
  let st;
  try {
    st = fs.fstatSync(1);
  } catch (err) {
    throw fileError('<stdout>', err);
  }
  if (closedAtStart(1, st)) {
    throw fileError('<stdout>', systemError('EBADF', 'bad file descriptor (standard output is closed)'));
  }
}

function stdoutIsFile() {
  try {
    return fs.fstatSync(1).isFile();
  } catch {
    return false;
  }
}

function writeStdoutBytes(buf) {
  return new Promise((resolve, reject) => {
    process.stdout.write(buf, (err) => (err ? reject(fileError('<stdout>', err)) : resolve()));
  });
}

// Writes to standard output and waits until the text is handed on, so that
// a failed write is reported.
function writeStdout(text) {
  return new Promise((resolve, reject) => {
    process.stdout.write(text, (err) => (err ? reject(fileError('<stdout>', err)) : resolve()));
  });
}

module.exports = {
  stdoutRollback, checkNotOwnOutput, checkStdoutOpen, stdoutIsFile, writeStdoutBytes, writeStdout,
};
