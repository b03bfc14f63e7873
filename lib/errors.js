'use strict';
// The coded errors of the JavaScript layer, each code in one place with its
// class, its message and the properties it carries, the way Node.js keeps its
// own. `new codes.ERR_INVALID_UTF8(offset, what)` makes one: an instance of
// the class given (Error, RangeError) whose `code` is the name.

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
  if (!err || typeof err.code !== 'string') return String(err && err.message ? err.message : err);
  if (REASONS[err.code]) return REASONS[err.code];
  const m = /^[A-Z0-9_]+: (.*?)(, \w+(?: '.*)?)?$/s.exec(String(err.message));
  return m && err.syscall ? m[1] : String(err.message);
}

module.exports = { codes, systemReason };
