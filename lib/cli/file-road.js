'use strict';
// The command's road for a regular FILE, to -o OUT or to standard output:
// large reads straight into the block that goes to the thread pool, so that
// no byte is copied between the read and the codec (the byte module copies
// its input once, as it must), a few blocks coded at once, and the outputs
// written in order as they come. The output equals what the codec streams
// give, and so compressText or decompressText of the whole FILE.

const fs = require('node:fs');
const { Utf8Checker } = require('../utf8.js');
const { codes, fileError } = require('../errors.js');
const { stdoutIsFile, writeStdoutBytes } = require('./stdout.js');

const MiB = 1024 * 1024;
const BLOCK_SIZE = 4 * MiB;
// A block without a safe cut grows up to this, as in the streams.
const MAX_BUFFER = 64 * MiB;
// Blocks read, coded or being written at once: all but two of the pool's
// threads, which are left for the reads and the writes, and never fewer than
// four. With fewer, each block waits for the JavaScript thread between its
// steps and the pool idles meanwhile: on four cores (a pool of four), two at
// a time took 1.18 s for 512 MiB on tmpfs where four took 0.87 s.
function inFlight() {
  const pool = Number(process.env.UV_THREADPOOL_SIZE) || 4;
  return Math.max(4, Math.min(pool, 64) - 2);
}

function readAt(fd, buf, offset, length, position) {
  return new Promise((resolve, reject) => {
    fs.read(fd, buf, offset, length, position, (err, n) => (err ? reject(err) : resolve(n)));
  });
}

// The latest safe cut in bytes[from, end), or 0 for none.
function lastCut(bytes, isCut, from) {
  for (let i = bytes.length - 1; i > from; i--) {
    if (isCut(bytes[i - 1], bytes[i])) return i;
  }
  return 0;
}

// Codes the FILE open as `fd` from offset `start` (0 by default). codecAsync(bytes) -> Promise of
// a Buffer; write(buf) -> Promise, called in order, one at a time;
// onBlock(bytesIn, bytesOut) after each block is written; blockSize and
// maxBuffer are for tests. On an error nothing more is written, and the
// call returns only once no block is still running.
async function codeFile(fd, options) {
  const state = { failed: null, running: [] };
  try {
    await codeBlocks(fd, options, state);
  } catch (err) {
    state.failed ??= err;
  }
  // Nothing may be written once the caller has been told of an error.
  await Promise.all(state.running);
  if (state.failed) throw state.failed;
}

async function codeBlocks(fd, {
  codecAsync, isCut, write, onBlock = () => {}, blockSize = BLOCK_SIZE, maxBuffer = MAX_BUFFER, start = 0,
}, state) {
  const checker = new Utf8Checker();
  let position = start;   // file offset of the next read
  let carry = null;       // bytes after the last cut, for the next block
  let written = Promise.resolve();
  const { running } = state;
  const limit = inFlight();
  const spare = [];

  const send = (block, buf) => {
    const coded = codecAsync(block);
    if (buf) coded.then(() => spare.push(buf), () => {});
    // Outputs go out in the order of their blocks.
    written = written.then(() => coded).then(async (out) => {
      if (state.failed) return;
      if (out.length > 0) await write(out);
      onBlock(block.length, out.length);
    });
    const settled = written.catch((err) => { state.failed ??= err; });
    running.push(settled);
  };

  for (;;) {
    while (running.length >= limit) await running.shift();
    if (state.failed) return;
    const held = carry === null ? 0 : carry.length;
    if (held >= maxBuffer) throw new codes.ERR_NO_SAFE_CUT(position - start - held, maxBuffer);
    // Read buffers are used again once their block is coded (the byte module
    // reads a block until then): no fresh memory, no page faults, nothing to
    // collect.
    let buf = spare.pop();
    if (buf === undefined || buf.length < held + blockSize) buf = Buffer.allocUnsafe(held + blockSize);
    if (held > 0) carry.copy(buf, 0);
    const n = await readAt(fd, buf, held, blockSize, position);
    if (n === 0) {
      checker.finish();
      if (held > 0) send(carry);
      break;
    }
    const data = buf.subarray(0, held + n);
    checker.push(data.subarray(held));
    position += n;
    const cut = lastCut(data, isCut, held > 0 ? held - 1 : 0);
    if (cut === 0) {
      carry = data;
      continue;
    }
    // The few bytes after the cut wait in a copy of their own: the block is
    // handed over whole.
    carry = cut < data.length ? Buffer.from(data.subarray(cut)) : null;
    send(data.subarray(0, cut), buf);
  }
}

// A regular FILE: read once, in large blocks coded on the pool.
async function runFile(command, input, output, progress) {
  const bytes = require('../bytes-codec.js');
  const { isCompressCut, isDecompressCut } = require('../cuts.js');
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

module.exports = { runFile, codeFile, BLOCK_SIZE };
