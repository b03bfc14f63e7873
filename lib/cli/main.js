'use strict';
// The glyph-codec command: compress, decompress and stats over files or
// standard input, streamed in bounded memory.

const fs = require('node:fs');
const tty = require('node:tty');
const { Progress } = require('./progress.js');
const { OutputFile, isOpenAs } = require('./output-file.js');
const { systemReason, FileError } = require('../errors.js');
const { onStopSignal } = require('./signals.js');
const { escapeControls, displayName } = require('./display.js');
const { NAME, USAGE, UsageError, parse, checkNames, version } = require('./args.js');
const { openInput, checkFile } = require('./input.js');
const { stdoutRollback, checkNotOwnOutput, checkStdoutOpen, writeStdout } = require('./stdout.js');
const { runFile } = require('./file-road.js');
const { runStream } = require('./stream-road.js');

// The codec streams and the statistics, and with them the native add-on:
// loaded only for a run, so that --help and usage errors work without it.
function loadCodecs() {
  try {
    const { createCompressStream, createDecompressStream } = require('../codec-stream.js');
    const { bytesCoded } = require('../stream-counts.js');
    const { createStatsStream, createSumStream } = require('../stats-stream.js');
    const { formatStats } = require('../stats.js');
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
    return isOpenAs(fs.fstatSync(a), b);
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

// A run of compress, decompress or stats over one input.
async function runCodec(opts) {
  const { values, command } = opts;
  const codecs = loadCodecs();
  // stats loads its tokenizer first: a missing one stops the run before any
  // file is opened.
  const stats = command !== 'stats' ? null : values.sum ? codecs.createSumStream() : codecs.createStatsStream({
    tokenizer: values.tokenizer, onProgress: (before, after) => progress && progress.update(before, after),
  });
  const note = stats && values.tokenizer !== undefined && require('../tokenizers.js').countsNote(values.tokenizer);
  if (note) report(note);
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
    // The whole output of earlier runs whose copy into OUT stopped part-way.
    for (const { file, size } of output ? output.kept : []) {
      report(`${displayName(values.output)}: an earlier run's copy into it stopped part-way; its whole output ` +
        `is kept in ${displayName(file)} (${size} bytes)`);
    }
    if (!output) checkStdoutOpen();
    if (!output && command !== 'stats') checkNotOwnOutput(input);
    const showProgress = !values.quiet && progressFits(input, output === null && command !== 'stats');
    const makeProgress = (label) => new Progress({
      stream: process.stderr, enabled: showProgress, total: input.size, label,
    });
    // Output that goes out as it is made (not a file replaced at the end)
    // waits for a check of the whole FILE, unless it only grows a regular
    // file that no one appends to (`> out`), which is cut back to its old
    // length if the FILE is refused.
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
      await runStream(command, codecs, stats, input, output, progress, Boolean(values.sum));
    }
    progress.done();
    if (command === 'stats') {
      const file = opts.file === '-' ? '-' : input.name;
      const result = stats.result();
      // Names and fields escaped as in messages: the JSON reads back the same.
      const text = values.json
        ? escapeControls(JSON.stringify({ file, ...result })) + '\n'
        : codecs.formatStats(result, displayName(file)).split('\n').map(escapeControls).join('\n');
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

// Each verb of args.js's COMMANDS and what runs it.
const RUNS = { compress: runCodec, decompress: runCodec, stats: runCodec };

// Every message is one line on standard error, its control characters escaped.
function report(message) {
  process.stderr.write(`${NAME}: ${escapeControls(message)}\n`);
}

// The lines of --verbose, each escaped.
function reportDetails(details) {
  process.stderr.write(`${String(details).split('\n').map(escapeControls).join('\n')}\n`);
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
    if (opts.values.help || opts.values.version) checkStdoutOpen();
    if (opts.values.help) await writeStdout(USAGE);
    else if (opts.values.version) await writeStdout(version() + '\n');
    else {
      checkNames(argv, opts.names);
      await RUNS[opts.command](opts);
    }
    return 0;
  } catch (err) {
    // The reader of standard output went away (| head): nothing is wrong.
    if (err && err.code === 'EPIPE') return 0;
    // A tokenizer that is not installed: one line on how to install it.
    if (err && (err.code === 'ERR_TOKENIZER_NOT_INSTALLED' || err.code === 'ERR_TOKENIZER_TOO_OLD')) {
      report(err.message);
      return 2;
    }
    // A FileError names its file; the reason is its cause's, in the system's words.
    const cause = err instanceof FileError ? err.cause : err;
    report(err instanceof FileError ? `${displayName(err.file)}: ${systemReason(cause)}` : systemReason(cause));
    if (opts.values.verbose) {
      const details = cause instanceof AddonError ? cause.details : err && err.stack;
      if (details) reportDetails(details);
    }
    return 1;
  }
}

module.exports = { main };
