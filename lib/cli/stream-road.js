'use strict';
// The command's road for everything read as a stream: standard input, a
// pipe, a FIFO or a device, and every stats run.

const fs = require('node:fs');
const { pipeline } = require('node:stream/promises');
const { Transform, Writable } = require('node:stream');
const { reportAgainst, pipelineError } = require('../errors.js');
const { Utf8Checker } = require('../utf8.js');
const { READ_SIZE, inputStream } = require('./input.js');
const { stdoutIsFile } = require('./stdout.js');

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

// Passes bytes on once they are known to be UTF-8 (the reports that
// stats --sum reads), failing at the first that is not.
function utf8Check() {
  const checker = new Utf8Checker();
  return new Transform({
    transform(chunk, encoding, callback) {
      try {
        checker.push(chunk);
      } catch (err) {
        callback(err);
        return;
      }
      callback(null, chunk);
    },
    flush(callback) {
      try {
        checker.finish();
        callback();
      } catch (err) {
        callback(err);
      }
    },
  });
}

function discardSink() {
  return new Writable({ write(chunk, encoding, callback) { callback(); } });
}

// Standard input, a pipe, a FIFO or a device, and every stats run: a stream.
async function runStream(command, codecs, stats, input, output, progress, sum = false) {
  // Output in pieces as large as the reads: fewer, larger writes.
  const codecOptions = { highWaterMark: READ_SIZE };
  const codec = stats || (command === 'decompress'
    ? codecs.createDecompressStream(codecOptions) : codecs.createCompressStream(codecOptions));
  const source = inputStream(input);
  reportAgainst(source, input.name);
  reportAgainst(codec, input.name);
  let sink;
  if (command === 'stats') sink = discardSink();
  else if (output) sink = output.stream();
  else if (stdoutIsFile()) {
    // Written on the pool, as -o is: process.stdout writes a file
    // synchronously, holding up the reads and the codec meanwhile.
    sink = fs.createWriteStream(null, { fd: 1, autoClose: false });
    reportAgainst(sink, '<stdout>');
  } else {
    sink = reportAgainst(process.stdout, '<stdout>');
  }
  const stages = [source, codec, counter(codec, progress, codecs.bytesCoded), sink];
  if (sum) stages.splice(1, 0, reportAgainst(utf8Check(), input.name));
  try {
    await pipeline(...stages);
  } catch (err) {
    throw pipelineError(err);
  }
}

module.exports = { runStream };
