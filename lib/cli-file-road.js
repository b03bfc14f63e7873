'use strict';
// The command's road for a regular FILE: compress or decompress it in large
// blocks on the pool, written to -o OUT or to standard output.

const fs = require('node:fs');
const { fileError } = require('./errors.js');
const { codeFile } = require('./file-coder.js');
const { stdoutIsFile, writeStdoutBytes } = require('./cli-stdout.js');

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
    throw fileError(input.name, err);
  } finally {
    // Closed before OUT is replaced: Windows renames nothing over an open file.
    if (input.fd !== 0) fs.closeSync(input.fd);
  }
}

async function writeAll(fd, buf) {
  for (let done = 0; done < buf.length;) {
    done += await new Promise((resolve, reject) => {
      fs.write(fd, buf, done, buf.length - done, null, (err, n) => (err ? reject(err) : resolve(n)));
    });
  }
}

module.exports = { runFile };
