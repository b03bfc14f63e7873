// Every coded error of glyph-codec's JavaScript, each in one place with its
// class, message and properties, the way Node.js keeps its own:
// `new codes.ERR_INVALID_UTF8(offset, what)` makes one, an instance of the
// class given (Error, RangeError, TypeError) whose `code` is the name.
//
// No import and no Node.js API: the WebAssembly backend, which browsers load
// as it is, imports this file too. lib/errors.js is its CommonJS face.

const MiB = 1024 * 1024;

export const codes = {};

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

const typeOf = (value) => (value === null ? 'null' : typeof value);

// Arguments and options.

E('ERR_INVALID_ARG_TYPE', TypeError,
  (name, expected, value) => `The "${name}" argument must be ${expected}; received ${typeOf(value)}`);

// range: what the value must be, when more than a positive integer.
E('ERR_OUT_OF_RANGE', RangeError,
  (name, value, range = 'a positive integer') => `The "${name}" option must be ${range}; received ${String(value)}`);

// Streams.

// what: "byte 0xff", or why the sequence is incomplete.
E('ERR_INVALID_UTF8', Error,
  (offset, what) => `invalid UTF-8 at byte offset ${offset} (${what})`,
  (offset) => ({ offset }));

E('ERR_UNPAIRED_SURROGATE', Error,
  (offset) => `unpaired surrogate in string input at byte offset ${offset}; it has no UTF-8 form`,
  (offset) => ({ offset }));

// tokenizer: the encoding whose counts the cut must keep too (statistics),
// or undefined where only compression matters.
E('ERR_NO_SAFE_CUT', Error,
  (offset, maxBuffer, tokenizer) => (tokenizer === undefined
    ? `found no safe place to split the input within ${formatSize(maxBuffer)} from byte offset ${offset}: ` +
      'a stretch that long of nothing but lower-case letters and spaces, or of nothing but line feeds, ' +
      'cannot be streamed (compressText takes it whole)'
    : `found no place within ${formatSize(maxBuffer)} from byte offset ${offset} where the input can be ` +
      `split without changing its compression or its ${tokenizer} token count`),
  (offset) => ({ offset }));

// stats --sum: a line of its input that is no report of stats --json, or
// one counted with another tokenizer than the lines before it.
E('ERR_BAD_STATS_REPORT', Error,
  (line, why) => `line ${line}: ${why}`,
  (line) => ({ line }));

// Token counters.

E('ERR_UNKNOWN_TOKENIZER', RangeError,
  (name, known) => `unknown tokenizer '${name}' (one of ${known.join(', ')})`);

E('ERR_TOKENIZER_NOT_INSTALLED', Error,
  (name, pkg) => `the ${name} tokenizer needs the ${pkg} package, which is not installed: npm install ${pkg}`);

E('ERR_TOKENIZER_TOO_OLD', Error,
  (name, pkg, version, major) => `the ${name} tokenizer is not in ${pkg} ${version}: npm install ${pkg}@${major}`);

// Loading the binaries.

// what: what could not be loaded; tried: a line for each place tried.
E('ERR_GLYPH_CODEC_NOT_BUILT', Error,
  (what, platform, tried) => `glyph-codec: ${what} for ${platform}; tried:\n` +
    tried.map((line) => `  ${line}\n`).join('') +
    'Build it from source (needs CMake 3.20 or later, a C++20 compiler and make or ninja): ' +
    'run `npx glyph-codec build` in the project that depends on it, or `npm run build` in a ' +
    'source checkout');

// Byte results. Node.js's own refusal of a Buffer past
// buffer.constants.MAX_LENGTH, with its code and words, made before the
// result is built.

E('ERR_BUFFER_TOO_LARGE', RangeError,
  (limit) => `Cannot create a Buffer larger than 0x${limit.toString(16)} bytes`);

// The WebAssembly backend.

E('ERR_GLYPH_CODEC_OUT_OF_MEMORY', RangeError,
  (size) => `memory allocation of ${size} bytes failed`);

E('ERR_GLYPH_CODEC_NOT_INITIALIZED', Error,
  () => 'glyph-codec/wasm: call and await init() before the first call');

// where: the URL tried (or what has none); why: what went wrong there.
E('ERR_GLYPH_CODEC_WASM_NOT_FOUND', Error,
  (where, why) => `glyph-codec/wasm: could not load glyph_codec.wasm from ${where} (${why}); ` +
    'serve the file that glyph-codec/glyph_codec.wasm names and pass its URL to init()');

// An error of one of the five functions as the native add-on throws it: a
// plain Error whose code is the name of the call's status ("StringExpected",
// "GenericFailure"). The WebAssembly backend throws the same.
export function callError(status, message) {
  const error = new Error(message);
  error.code = status;
  return error;
}

// An async call given an aborted signal, as Node.js's own AbortError (the
// one fs.promises rejects with): name "AbortError", code "ABORT_ERR", and the
// signal's reason as its cause.
export class AbortError extends Error {
  constructor(message = 'The operation was aborted', options = undefined) {
    super(message, options);
    this.code = 'ABORT_ERR';
    this.name = 'AbortError';
  }
}

// An error met on one file of the command (its input, its output, standard
// output): the file's name and the error as the system or the codec gave it.
// The code is the cause's, so that "EPIPE" stays "EPIPE".
export class FileError extends Error {
  constructor(file, cause) {
    super(cause !== null && typeof cause === 'object' && cause.message !== undefined
      ? String(cause.message) : String(cause), { cause });
    this.file = file;
    if (cause !== null && typeof cause === 'object' && cause.code !== undefined) this.code = cause.code;
  }
}
