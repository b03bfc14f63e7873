'use strict';
// The glyph-codec command: compress, decompress and stats over files or
// standard input, streamed in bounded memory.

const fs = require('node:fs');
const tty = require('node:tty');
const { parseArgs } = require('node:util');
const { pipeline } = require('node:stream/promises');
const { Transform, Writable } = require('node:stream');
const { Utf8Checker } = require('./utf8.js');
const { Progress } = require('./progress.js');
const { OutputFile, fileError, isOpenAs } = require('./output-file.js');
const { systemReason, systemError } = require('./errors.js');
const { onStopSignal } = require('./signals.js');
const { checkTokenizer } = require('./tokenizers.js');
const { codeFile } = require('./file-coder.js');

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
  -o, --output FILE   write to FILE instead of standard output (a regular file
                      is replaced only when the run succeeds)
      --json          stats as JSON
      --sum           stats: add up reports of --json, one a line (those of
                      the shards of one text), into the report of the whole
      --tokenizer NAME
                      stats: also count real tokens with the BPE tokenizer
                      NAME (o200k_base, cl100k_base, o200k_harmony,
                      p50k_base, p50k_edit, r50k_base, gpt2; needs the
                      gpt-tokenizer package); the default, estimate, gives
                      the bytes / 4 estimate alone
  -q, --quiet         no progress line
      --verbose       on an error, its details too (why the add-on did not load)
  -h, --help          show this help
  -V, --version       show the version
`;

const OPTIONS = {
  output: { type: 'string', short: 'o' },
  json: { type: 'boolean' },
  sum: { type: 'boolean' },
  tokenizer: { type: 'string' },
  quiet: { type: 'boolean', short: 'q' },
  verbose: { type: 'boolean' },
  help: { type: 'boolean', short: 'h' },
  version: { type: 'boolean', short: 'V' },
};

class UsageError extends Error {}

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
  if (values.sum && command !== 'stats') throw new UsageError('--sum goes with stats only');
  if (values.sum && values.tokenizer !== undefined) {
    throw new UsageError('--sum takes the tokenizer from the reports; --tokenizer goes without it');
  }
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
// no descriptor at all. Node.js puts /dev/null, opened for reading and
// writing, in place of a closed standard input before any of our code runs;
// on Linux that is told apart from a `< /dev/null` (opened for reading) by
// the descriptor's flags.
function stdinStat() {
  let st;
  try {
    st = fs.fstatSync(0);
  } catch (err) {
    throw fileError(STDIN_NAME, err);
  }
  if (st.isDirectory()) throw fileError(STDIN_NAME, systemError('EISDIR', 'is a directory'));
  if (process.platform === 'linux' && st.isCharacterDevice() && st.rdev === DEV_NULL && openReadWrite(0)) {
    throw fileError(STDIN_NAME, systemError('EBADF', 'bad file descriptor (standard input is closed)'));
  }
  return st;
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

// Standard output that is a regular file written at its end (`> out`,
// `>> out`): returns a function that cuts it back to its length now, or null
// for any other standard output (a pipe, a terminal, a file written from
// the middle, a system that does not say where the descriptor writes).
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
  const append = (parseInt(flags[1], 8) & fs.constants.O_APPEND) !== 0;
  if (!append && Number(pos[1]) !== st.size) return null;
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

// The codec streams and the statistics, and with them the native add-on:
// loaded only for a run, so that --help and usage errors work without it.
function loadCodecs() {
  try {
    const { createCompressStream, createDecompressStream } = require('./codec-stream.js');
    const { bytesCoded } = require('./stream-counts.js');
    const { createStatsStream, createSumStream } = require('./stats-stream.js');
    const { formatStats } = require('./stats.js');
    return {
      createCompressStream, createDecompressStream, bytesCoded, createStatsStream, createSumStream, formatStats,
    };
  } catch (err) {
    throw new AddonError(err);
  }
}

// The add-on did not load: one line says so; the loader's reasons (a line
// for each place tried) and how to build it come with --verbose.
class AddonError extends Error {
  constructor(cause) {
    const text = String(cause && cause.message !== undefined ? cause.message : cause);
    const message = cause && cause.code === 'ERR_GLYPH_CODEC_NOT_BUILT'
      ? `${text.split('\n')[0].replace(/^glyph-codec: /, '').replace(/; tried:$/, '')} ` +
        '(--verbose says what was tried and how to build it)'
      : `the native add-on failed to load: ${text.split('\n')[0]} (--verbose says more)`;
    super(message);
    this.details = cause && cause.code && cause.code !== 'ERR_GLYPH_CODEC_NOT_BUILT'
      ? `${cause.code}: ${text}` : text;
  }
}

// Are file descriptors a and b the same file (the same terminal)?
function sameFile(a, b) {
  try {
    const x = fs.fstatSync(a);
    const y = fs.fstatSync(b);
    return x.dev === y.dev && x.ino === y.ino && x.rdev === y.rdev;
  } catch {
    return false;
  }
}

// The progress line goes to standard error only where nothing else is drawn
// on the same terminal: not where the output is written to it, nor where
// the input is typed on it.
function progressFits(input, outputToStdout) {
  if (!tty.isatty(2)) return false;
  if (outputToStdout && sameFile(1, 2)) return false;
  if (input.fd === null && sameFile(0, 2)) return false;
  return true;
}

// Passes output on, drawing progress: the ratio is that of the blocks whose
// output is out, not of all that was read.
function counter(codec, progress, bytesCoded) {
  return new Transform({
    transform(chunk, encoding, callback) {
      progress.update(codec.bytesIn, codec.bytesOut, bytesCoded(codec));
      callback(null, chunk);
    },
  });
}

function discardSink() {
  return new Writable({ write(chunk, encoding, callback) { callback(); } });
}

async function run(opts) {
  const { values, command } = opts;
  const codecs = loadCodecs();
  // stats loads its tokenizer first: a missing one stops the run before any
  // file is opened.
  const stats = command !== 'stats' ? null : values.sum ? codecs.createSumStream() : codecs.createStatsStream({
    tokenizer: values.tokenizer, onProgress: (before, after) => progress && progress.update(before, after),
  });
  const input = openInput(opts.file);
  const toFile = values.output !== undefined && values.output !== '-';
  let output = null;
  let progress = null;
  // Stopped by a signal, the run erases its progress line and leaves no
  // temporary file behind. Set before the output exists: a signal is handled
  // between two turns of the event loop, never inside this function's steps.
  const releaseSignals = onStopSignal(() => {
    if (progress) progress.done();
    if (output) output.discard();
  });
  try {
    // Null for standard output, named by "-" or by a path that leads to it.
    output = toFile ? await OutputFile.open(values.output) : null;
    if (!output && command !== 'stats') checkNotOwnOutput(input);
    const showProgress = !values.quiet && progressFits(input, output === null && command !== 'stats');
    const makeProgress = (label) => new Progress({
      stream: process.stderr, enabled: showProgress, total: input.size, label,
    });
    // Output that goes out as it is made (not a file replaced at the end)
    // waits for a check of the whole FILE, unless it only grows a regular
    // file, which is cut back to its old length if the FILE is refused.
    const coded = input.regular && command !== 'stats';
    const rollback = coded && !output ? stdoutRollback() : null;
    if ((!output || output.direct) && coded && rollback === null) {
      progress = makeProgress('checking ');
      await checkFile(input, progress);
    }

    progress = makeProgress(`${command}: `);
    if (coded) {
      try {
        await runFile(command, input, output, progress);
      } catch (err) {
        if (rollback !== null) rollback();
        throw err;
      }
    } else {
      await runStream(command, codecs, stats, input, output, progress);
    }
    progress.done();
    if (command === 'stats') {
      const file = opts.file === '-' ? '-' : input.name;
      const report = stats.result();
      const text = values.json ? JSON.stringify({ file, ...report }) + '\n' : codecs.formatStats(report, file);
      if (output) output.write(text);
      else await writeStdout(text);
    }
    if (output) await output.commit();
  } catch (err) {
    if (progress) progress.done();
    if (output) output.discard();
    throw err;
  } finally {
    releaseSignals();
  }
}

// A regular FILE: read once, in large blocks coded on the pool.
async function runFile(command, input, output, progress) {
  const bytes = require('./bytes-codec.js');
  const { isCompressCut, isDecompressCut } = require('./cuts.js');
  const decompress = command === 'decompress';
  // A regular file is written on the pool; anything else through
  // process.stdout, which knows pipes and terminals.
  const fd = output ? output.fd : stdoutIsFile() ? 1 : null;
  const name = output ? output.target : '<stdout>';
  const write = fd !== null
    ? (buf) => writeAll(fd, buf).catch((err) => { throw fileError(name, err); })
    : (buf) => writeStdoutBytes(buf);
  let doneIn = 0;
  let doneOut = 0;
  try {
    await codeFile(input.fd, {
      start: input.start,
      codecAsync: decompress ? bytes.decompressAsync : bytes.compressAsync,
      isCut: decompress ? isDecompressCut : isCompressCut,
      write,
      onBlock: (bytesIn, bytesOut) => {
        doneIn += bytesIn;
        doneOut += bytesOut;
        progress.update(doneIn, doneOut);
      },
    });
  } catch (err) {
    throw err.reportedFile === undefined ? fileError(input.name, err) : err;
  } finally {
    // Closed before OUT is replaced: Windows renames nothing over an open file.
    if (input.fd !== 0) fs.closeSync(input.fd);
  }
}

function stdoutIsFile() {
  try {
    return fs.fstatSync(1).isFile();
  } catch {
    return false;
  }
}

async function writeAll(fd, buf) {
  for (let done = 0; done < buf.length;) {
    done += await new Promise((resolve, reject) => {
      fs.write(fd, buf, done, buf.length - done, null, (err, n) => (err ? reject(err) : resolve(n)));
    });
  }
}

function writeStdoutBytes(buf) {
  return new Promise((resolve, reject) => {
    process.stdout.write(buf, (err) => (err ? reject(fileError('<stdout>', err)) : resolve()));
  });
}

// Standard input, a pipe, a FIFO or a device, and every stats run: a stream.
async function runStream(command, codecs, stats, input, output, progress) {
  // Output in pieces as large as the reads: fewer, larger writes.
  const codecOptions = { highWaterMark: READ_SIZE };
  const codec = stats || (command === 'decompress'
    ? codecs.createDecompressStream(codecOptions) : codecs.createCompressStream(codecOptions));
  const source = inputStream(input);
  source.on('error', (err) => fileError(input.name, err));
  codec.on('error', (err) => fileError(input.name, err));
  let sink;
  if (command === 'stats') sink = discardSink();
  else if (output) sink = output.stream();
  else if (stdoutIsFile()) {
    // Written on the pool, as -o is: process.stdout writes a file
    // synchronously, holding up the reads and the codec meanwhile.
    sink = fs.createWriteStream(null, { fd: 1, autoClose: false });
    sink.on('error', (err) => fileError('<stdout>', err));
  } else {
    sink = process.stdout;
    sink.on('error', (err) => fileError('<stdout>', err));
  }
  await pipeline(source, codec, counter(codec, progress, codecs.bytesCoded), sink);
}

// Writes to standard output and waits until the text is handed on, so that
// a failed write is reported.
function writeStdout(text) {
  return new Promise((resolve, reject) => {
    process.stdout.write(text, (err) => (err ? reject(fileError('<stdout>', err)) : resolve()));
  });
}

// A file name as it goes into a one-line message: as it is, unless it is
// empty or holds control characters (a line feed would split the line).
function displayName(file) {
  // eslint-disable-next-line no-control-regex
  return file === '' || /[\x00-\x1f\x7f]/.test(file) ? JSON.stringify(file) : file;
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
    const file = err ? err.reportedFile : undefined;
    report(file !== undefined ? `${displayName(file)}: ${systemReason(err)}` : systemReason(err));
    if (opts.values.verbose) {
      const details = err instanceof AddonError ? err.details : err && err.stack;
      if (details) process.stderr.write(`${details}\n`);
    }
    return 1;
  }
}

module.exports = { main };
