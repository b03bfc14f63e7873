#!/usr/bin/env node
'use strict';
// Runs one WASI program (a C++ test or a fuzz replay of the wasm32 test
// build) under Node.js's WASI, preview1; ctest starts it this way, as the
// build's emulator (scripts/cmake/wasm32-wasi.cmake):
//
//   node --no-warnings scripts/wasi-run.js PROGRAM [ARG...]
//
// The program sees the files it is given and the real texts the tests read,
// and nothing else, none of it writable: each argument that names a file or
// directory here has that directory (or the file's) preopened at the same
// path, and so have the licence texts and npm's package where they exist
// (npm's at /usr/lib/node_modules/npm, where the tests look for it). Every
// call that would create, change or remove a file is refused as on a
// read-only file system. No environment is passed but the variables named
// GLYPH_CODEC_* (the differential test's overrides). Exits with the program's
// status; a trap (abort, an access out of bounds) prints its message and, for
// a replay, the file it was running, and exits 134, as an abort does.

const fs = require('node:fs');
const path = require('node:path');
const { WASI } = require('node:wasi');

const LICENCES = '/usr/share/common-licenses';
const NPM_AT = '/usr/lib/node_modules/npm';

// npm's package directory here: the one beside this node, else the usual
// place; null when neither exists.
function npmRoot() {
  const candidates = [path.join(path.dirname(process.execPath), '..', 'lib', 'node_modules', 'npm'), NPM_AT];
  for (const dir of candidates) {
    if (fs.existsSync(path.join(dir, 'package.json'))) return fs.realpathSync(dir);
  }
  return null;
}

function preopensFor(args) {
  const preopens = {};
  for (const arg of args) {
    if (!path.isAbsolute(arg)) continue;
    let stat;
    try {
      stat = fs.statSync(arg);
    } catch {
      continue;
    }
    const dir = stat.isDirectory() ? arg : path.dirname(arg);
    preopens[dir] = dir;
  }
  if (fs.existsSync(LICENCES)) preopens[LICENCES] = LICENCES;
  const npm = npmRoot();
  if (npm) preopens[NPM_AT] = npm;
  return preopens;
}

// WASI errno ROFS, and the open flags and rights that ask to write.
const ERRNO_ROFS = 68;
const O_CREAT = 1;
const O_EXCL = 4;
const O_TRUNC = 8;
const RIGHT_FD_WRITE = 1n << 6n;
const FDFLAG_APPEND = 1;
const MUTATING = ['path_create_directory', 'path_filestat_set_times', 'path_link', 'path_remove_directory',
  'path_rename', 'path_symlink', 'path_unlink_file', 'fd_allocate', 'fd_filestat_set_size',
  'fd_filestat_set_times'];

// Node.js's WASI cannot preopen a directory read-only: the calls that write
// are refused here instead. Writing to the standard streams (fd_write on
// fds 0 to 2) is all that remains. Every call goes through a JavaScript
// function: Node.js 20's WASI takes the process down (SIGSEGV, after the
// program's last output) in some long runs where WebAssembly calls its
// functions directly.
function readOnly(imports) {
  const guarded = {};
  for (const [name, call] of Object.entries(imports)) guarded[name] = (...args) => call(...args);
  for (const name of MUTATING) guarded[name] = () => ERRNO_ROFS;
  guarded.path_open = (fd, dirflags, pathPtr, pathLen, oflags, rightsBase, rightsInheriting, fdflags, openedPtr) => {
    if ((oflags & (O_CREAT | O_EXCL | O_TRUNC)) !== 0 || (BigInt(rightsBase) & RIGHT_FD_WRITE) !== 0n ||
        (fdflags & FDFLAG_APPEND) !== 0) {
      return ERRNO_ROFS;
    }
    return imports.path_open(fd, dirflags, pathPtr, pathLen, oflags, rightsBase, rightsInheriting, fdflags,
      openedPtr);
  };
  return guarded;
}

// The NUL-terminated string at `pointer` in the instance's memory.
function cString(instance, pointer) {
  const bytes = new Uint8Array(instance.exports.memory.buffer, pointer);
  const end = bytes.indexOf(0);
  return Buffer.from(bytes.subarray(0, end < 0 ? 0 : end)).toString('utf8');
}

async function main() {
  const [program, ...args] = process.argv.slice(2);
  if (!program) {
    process.stderr.write('usage: node scripts/wasi-run.js PROGRAM [ARG...]\n');
    return 2;
  }
  const env = Object.fromEntries(Object.entries(process.env).filter(([key]) => key.startsWith('GLYPH_CODEC_')));
  const wasi = new WASI({ version: 'preview1', args: [program, ...args], env, preopens: preopensFor(args),
    returnOnExit: true });
  const module = await WebAssembly.compile(fs.readFileSync(program));
  const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: readOnly(wasi.wasiImport) });
  try {
    return wasi.start(instance);
  } catch (error) {
    if (!(error instanceof WebAssembly.RuntimeError)) throw error;
    process.stderr.write(`wasi-run: ${path.basename(program)} trapped: ${error.stack}\n`);
    // A replay exports the address of the name of the file it was running.
    const name = instance.exports.replay_current_input;
    if (name instanceof WebAssembly.Global) {
      process.stderr.write(`replay: failing input: ${cString(instance, name.value)}\n`);
    }
    return 134;
  }
}

main().then((status) => { process.exitCode = status; }, (error) => {
  process.stderr.write(`wasi-run: ${(error && error.stack) || String(error)}\n`);
  process.exitCode = 1;
});
