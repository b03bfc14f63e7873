'use strict';
// The errors of the JavaScript layer. Every coded error is made by its class
// in `codes`, defined once in lib/errors.mjs (which the WebAssembly backend
// shares with browsers). An error met on one file becomes a FileError that
// names it (fileError, and reportAgainst with pipelineError for streams); the
// command reports a FileError as "FILE: reason".
// Below them, how the command puts a system error into words.

const path = require('node:path');
const { loadBrowserModule } = require('./browser-module.js');

const { codes, callError, FileError, AbortError } = loadBrowserModule(path.join(__dirname, 'errors.mjs'));

// An error to report against one file; the first file named keeps it.
function fileError(file, err) {
  return err instanceof FileError ? err : new FileError(file, err);
}

// The file that each stream error is reported against. A pipeline rejects
// with the first error of any of its streams, as that stream emitted it, so
// the stream's file is noted when it emits and looked up when the pipeline
// fails; the first stream to emit an error names its file.
const streamFiles = new WeakMap();

function reportAgainst(stream, file) {
  stream.on('error', (err) => {
    if (err !== null && typeof err === 'object' && !streamFiles.has(err)) streamFiles.set(err, file);
  });
  return stream;
}

function pipelineError(err) {
  if (err === null || typeof err !== 'object' || !streamFiles.has(err)) return err;
  return fileError(streamFiles.get(err), err);
}

// The system's reason for a failed call, in the words it gives them
// ("no such file or directory"), without the code, call and path that
// Node.js puts around them.
const REASONS = {
  EISDIR: 'is a directory',
  EIO: 'input/output error',
};

function systemReason(err) {
  const message = String(err && err.message !== undefined ? err.message : err);
  if (!err || typeof err.code !== 'string' || !err.syscall) return message;
  if (REASONS[err.code]) return REASONS[err.code];
  const m = /^[A-Z0-9_]+: (.*?)(, \w+(?: '.*)?)?$/s.exec(message);
  return m ? m[1] : message;
}

// An error of the command that stands for a system error (a directory where
// a file must be): its code is the system's, its message the reason.
function systemError(code, message) {
  const err = new Error(message);
  err.code = code;
  return err;
}

module.exports = {
  codes, callError, FileError, AbortError, fileError, reportAgainst, pipelineError, systemReason, systemError,
};
