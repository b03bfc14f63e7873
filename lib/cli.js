'use strict';
// The glyph-codec command: compress, decompress and stats over files or
// standard input, streamed in bounded memory.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { parseArgs } = require('node:util');
const { pipeline } = require('node:stream/promises');
const { Transform, Writable } = require('node:stream');
const { createCompressStream, createDecompressStream } = require('./codec-stream.js');
const { Utf8Checker } = require('./utf8.js');
const { Progress } = require('./progress.js');
const { createStatsStream } = require('./stats-stream.js');
const { formatStats } = require('./stats.js');
const { checkTokenizer } = require('./tokenizers.js');

const NAME = 'glyph-codec';
const READ_SIZE = 1024 * 1024;
const STDIN_NAME = '<stdin>';

const USAGE = `Usage: ${NAME} <command> [FILE] [options]

Commands:
  compress [FILE]     put glyphs in place of frequent words
  decompress [FILE]   expand glyphs into words again
  stats [FILE]        report what compression does to bytes and tokens

FILE is read as UTF-8; without FILE, or with "-", standard input is read.

Options:
  -o, --output FILE   write to FILE instead of standard output (replaced only
                      when the run succeeds)
      --json          stats as JSON
      --tokenizer NAME
                      stats: also count real tokens with the BPE tokenizer
                      NAME (o200k_base, cl100k_base, o200k_harmony,
                      p50k_base, p50k_edit, r50k_base, gpt2; needs the
                      gpt-tokenizer package); the default, estimate, gives
                      the bytes / 4 estimate alone
  -q, --quiet         no progress line
  -h, --help          show this help
  -V, --version       show the version
`;

const OPTIONS = {
  output: { type: 'string', short: 'o' },
  json: { type: 'boolean' },
  tokenizer: { type: 'string' },
  quiet: { type: 'boolean', short: 'q' },
  help: { type: 'boolean', short: 'h' },
  version: { type: 'boolean', short: 'V' },
};

class UsageError extends Error {}

// An error to report against one file.
function fileError(file, err) {
  if (err && err.reportedFile === undefined) err.reportedFile = file;
  return err;
}

const SYSTEM_MESSAGES = {
  ENOENT: 'no such file or directory',
  EACCES: 'permission denied',
  EPERM: 'operation not permitted',
  EISDIR: 'is a directory',
  ENOTDIR: 'not a directory',
  ENOSPC: 'no space left on device',
  EROFS: 'read-only file system',
  EMFILE: 'too many open files',
  EIO: 'input/output error',
};

function describeError(err) {
  if (err && SYSTEM_MESSAGES[err.code] && err.syscall) return SYSTEM_MESSAGES[err.code];
  return String(err && err.message ? err.message : err);
}

function parse(argv) {
  let parsed;
  try {
    parsed = parseArgs({ args: argv, options: OPTIONS, allowPositionals: true, strict: true });
  } catch (err) {
    const first = String(err.message).split(/\.(\s|$)/)[0];
    throw new UsageError(first.charAt(0).toLowerCase() + first.slice(1));
  }
  const { values, positionals } = parsed;
  if (values.help || values.version) return { values, positionals };
  if (positionals.length === 0) throw new UsageError('no command given');
  const [command, ...files] = positionals;
  if (!['compress', 'decompress', 'stats'].includes(command)) {
    throw new UsageError(`unknown command '${command}'`);
  }
  if (files.length > 1) throw new UsageError(`${command} takes at most one FILE, got ${files.length}`);
  if (values.json && command !== 'stats') throw new UsageError('--json goes with stats only');
  if (values.tokenizer !== undefined) {
    if (command !== 'stats') throw new UsageError('--tokenizer goes with stats only');
    try {
      checkTokenizer(values.tokenizer);
    } catch (err) {
      throw new UsageError(err.message);
    }
  }
  if (values.output === '') throw new UsageError('--output needs a file name');
  return { values, command, file: files[0] ?? '-' };
}

function version() {
  return require('../package.json').version;
}

// Opens the input; a FILE argument is checked to be readable before any
// output exists.
function openInput(file) {
  if (file === '-') return { name: STDIN_NAME, fd: null, size: 0, regular: false };
  let fd;
  try {
    fd = fs.openSync(file, 'r');
    const st = fs.fstatSync(fd);
    if (st.isDirectory()) throw new Error('is a directory');
    return { name: file, fd, size: st.isFile() ? st.size : 0, regular: st.isFile() };
  } catch (err) {
    if (fd !== undefined) fs.closeSync(fd);
    throw fileError(file, err);
  }
}

function inputStream(input) {
  if (input.fd === null) return process.stdin;
  return fs.createReadStream(null, { fd: input.fd, highWaterMark: READ_SIZE, start: 0 });
}

// Reads a regular file once to make sure it is all UTF-8, so that nothing
// reaches standard output for a file that will be refused.
function checkFile(input, progress) {
  const checker = new Utf8Checker();
  const buf = Buffer.allocUnsafe(4 * READ_SIZE);
  let position = 0;
  try {
    for (;;) {
      const n = fs.readSync(input.fd, buf, 0, buf.length, position);
      if (n === 0) break;
      checker.push(buf.subarray(0, n));
      position += n;
      progress.update(position, null);
    }
    checker.finish();
  } catch (err) {
    throw fileError(input.name, err);
  } finally {
    progress.done();
  }
}

// A file written under a temporary name beside its destination and renamed
// over it only at the end, so that a failed run leaves no half-written file.
class OutputFile {
  constructor(target) {
    this.target = target;
    const dir = path.dirname(target);
    const base = path.basename(target);
    this.temp = path.join(dir, `.${base}.${process.pid}.${crypto.randomBytes(4).toString('hex')}.tmp`);
    let mode = 0o666;
    try {
      mode = fs.statSync(target).mode & 0o7777;
    } catch {
      // A new file gets the usual mode.
    }
    try {
      this.fd = fs.openSync(this.temp, 'wx', mode);
    } catch (err) {
      throw fileError(target, err);
    }
    this.onSignal = (signal) => {
      this.discard();
      process.kill(process.pid, signal);
    };
    process.once('SIGINT', this.onSignal);
    process.once('SIGTERM', this.onSignal);
    process.once('SIGHUP', this.onSignal);
  }

  stream() {
    const out = fs.createWriteStream(null, { fd: this.fd, autoClose: false });
    out.on('error', (err) => fileError(this.target, err));
    return out;
  }

  commit() {
    try {
      fs.fsyncSync(this.fd);
      fs.closeSync(this.fd);
      this.fd = null;
      fs.renameSync(this.temp, this.target);
    } catch (err) {
      this.discard();
      throw fileError(this.target, err);
    }
    this.release();
  }

  discard() {
    if (this.fd !== null) {
      try { fs.closeSync(this.fd); } catch { /* already closed */ }
      this.fd = null;
    }
    try { fs.unlinkSync(this.temp); } catch { /* never created or gone */ }
    this.release();
  }

  release() {
    process.removeListener('SIGINT', this.onSignal);
    process.removeListener('SIGTERM', this.onSignal);
    process.removeListener('SIGHUP', this.onSignal);
  }
}

// Passes output on, counting it and drawing progress.
function counter(codec, progress, totals) {
  return new Transform({
    transform(chunk, encoding, callback) {
      totals.bytesOut += chunk.length;
      progress.update(codec.bytesIn, totals.bytesOut);
      callback(null, chunk);
    },
  });
}

function discardSink() {
  return new Writable({ write(chunk, encoding, callback) { callback(); } });
}

async function run(opts) {
  const { values, command } = opts;
  // stats loads its tokenizer first: a missing one stops the run before any
  // file is opened.
  const stats = command === 'stats' ? createStatsStream({
    tokenizer: values.tokenizer, onProgress: (before, after) => progress.update(before, after),
  }) : null;
  const input = openInput(opts.file);
  const toFile = values.output !== undefined && values.output !== '-';
  const outputName = toFile ? values.output : '<stdout>';
  const makeProgress = (label) => new Progress({
    stream: process.stderr, enabled: !values.quiet, total: input.size, label,
  });

  if (!toFile && input.regular && command !== 'stats') checkFile(input, makeProgress('checking '));

  const output = toFile ? new OutputFile(values.output) : null;
  const progress = makeProgress(`${command}: `);
  const codec = stats || (command === 'decompress' ? createDecompressStream() : createCompressStream());
  const totals = { bytesOut: 0 };
  const source = inputStream(input);
  source.on('error', (err) => fileError(input.name, err));
  codec.on('error', (err) => fileError(input.name, err));
  let sink;
  if (command === 'stats') sink = discardSink();
  else if (output) sink = output.stream();
  else {
    sink = process.stdout;
    sink.on('error', (err) => fileError(outputName, err));
  }

  try {
    await pipeline(source, codec, counter(codec, progress, totals), sink);
    progress.done();
    if (command === 'stats') {
      const file = opts.file === '-' ? '-' : input.name;
      const report = stats.result();
      const text = values.json ? JSON.stringify({ file, ...report }) + '\n' : formatStats(report, file);
      if (output) fs.writeSync(output.fd, text);
      else await writeStdout(text);
    }
    if (output) output.commit();
  } catch (err) {
    progress.done();
    if (output) output.discard();
    throw err;
  }
}

// Writes to standard output and waits until the text is handed on, so that
// a failed write is reported.
function writeStdout(text) {
  return new Promise((resolve, reject) => {
    process.stdout.write(text, (err) => (err ? reject(fileError('<stdout>', err)) : resolve()));
  });
}

function report(message) {
  process.stderr.write(`${NAME}: ${message}\n`);
}

async function main(argv) {
  // Errors of standard output arrive through the writes that meet them; a
  // reader that went away (| head) is no error at all.
  process.stdout.on('error', () => {});
  let opts;
  try {
    opts = parse(argv);
  } catch (err) {
    if (!(err instanceof UsageError)) throw err;
    report(`${err.message} (see '${NAME} --help')`);
    return 2;
  }
  try {
    if (opts.values.help) await writeStdout(USAGE);
    else if (opts.values.version) await writeStdout(version() + '\n');
    else await run(opts);
    return 0;
  } catch (err) {
    // The reader of standard output went away (| head): nothing is wrong.
    if (err && err.code === 'EPIPE') return 0;
    // A tokenizer that is not installed: one line on how to install it.
    if (err && err.code === 'ERR_TOKENIZER_NOT_INSTALLED') {
      report(err.message);
      return 2;
    }
    const file = err && err.reportedFile;
    report(file ? `${file}: ${describeError(err)}` : describeError(err));
    return 1;
  }
}

module.exports = { main, USAGE };
