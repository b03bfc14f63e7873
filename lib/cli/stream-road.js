'use strict';
// The command's road for everything read as a stream: standard input, a
// pipe, a FIFO or a device, and every stats run.

const fs = require('node:fs');
const { pipeline } = require('node:stream/promises');
const { Transform, Writable } = require('node:stream');
const { reportAgainst, pipelineError } = require('../errors.js');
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

function discardSink() {
  return new Writable({ write(chunk, encoding, callback) { callback(); } });
}

// Standard input, a pipe, a FIFO or a device, and every stats run: a stream.
async function runStream(command, codecs, stats, input, output, progress) {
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
  try {
    await pipeline(source, codec, counter(codec, progress, codecs.bytesCoded), sink);
  } catch (err) {
    throw pipelineError(err);
  }
}

module.exports = { runStream };
