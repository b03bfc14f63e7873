'use strict';
// The errors of the JavaScript layer. The coded errors of the streams are
// each in one place with their class, message and properties, the way Node.js
// keeps its own: `new codes.ERR_INVALID_UTF8(offset, what)` makes one, an
// instance of the class given (Error, RangeError) whose `code` is the name.
// Below them, how the command puts a system error into words.

const MiB = 1024 * 1024;

const codes = {};

// message: (...args) -> string; props: (...args) -> own properties after `code`.
function E(code, Base, message, props = () => ({})) {
  const ErrorClass = class extends Base {
    constructor(...args) {
      super(message(...args));
      this.code = code;
      Object.assign(this, props(...args));
    }
  };
  Object.defineProperty(ErrorClass, 'name', { value: code });
  codes[code] = ErrorClass;
}

function formatSize(n) {
  return n % MiB === 0 ? `${n / MiB} MiB` : `${n} bytes`;
}

E('ERR_OUT_OF_RANGE', RangeError,
  (name, value) => `The "${name}" option must be a positive integer; received ${String(value)}`);

// what: "byte 0xff", or why the sequence is incomplete.
E('ERR_INVALID_UTF8', Error,
  (offset, what) => `invalid UTF-8 at byte offset ${offset} (${what})`,
  (offset) => ({ offset }));

E('ERR_UNPAIRED_SURROGATE', Error,
  (offset) => `unpaired surrogate in string input at byte offset ${offset}; it has no UTF-8 form`,
  (offset) => ({ offset }));

E('ERR_NO_SAFE_CUT', Error,
  (offset, maxBuffer) => `found no safe place to split the input within ${formatSize(maxBuffer)} ` +
    `from byte offset ${offset} (a run of lower-case words and spaces that long cannot be streamed)`,
  (offset) => ({ offset }));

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

module.exports = { codes, systemReason, systemError };
