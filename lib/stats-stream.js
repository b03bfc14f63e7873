'use strict';
// compressionStats over a byte stream of any length, in bounded memory. The
// stream is cut into blocks only where neither compression nor the token
// counts of the chosen tokenizer, before and after compression, can change
// (lib/cuts.js, statsCutRule in lib/token-cuts.js), so the sums over the
// blocks are the counts of the whole text.

const { Transform } = require('node:stream');
const { Chunker } = require('./chunker.js');
const { isCompressCut } = require('./cuts.js');
const { statsCutRule } = require('./token-cuts.js');
const { ESTIMATE, loadTokenizer } = require('./tokenizers.js');
const { measure, summarize } = require('./stats.js');

// Token counting runs at a few MB/s: smaller blocks keep progress moving.
const MiB = 1024 * 1024;
const TOKENIZER_CHUNK_SIZE = MiB;

const kChunker = Symbol('kChunker');
const kCounts = Symbol('kCounts');
const kTokenizer = Symbol('kTokenizer');

// A Transform that passes nothing on, so that it stands where a codec stream
// would in a pipeline.
class StatsStream extends Transform {
  // tokenizer: a name of lib/tokenizers.js; onProgress(bytesBefore,
  // bytesAfter) is called after each block.
  constructor({ tokenizer = ESTIMATE, chunkSize, maxBuffer, onProgress = () => {} } = {}) {
    super({ decodeStrings: true });
    // The name is checked here, once: each block is counted with what it loads.
    const counter = loadTokenizer(tokenizer);
    this[kTokenizer] = tokenizer;
    const counts = {
      bytesBefore: 0, bytesAfter: 0, tokensBefore: counter ? 0 : null, tokensAfter: counter ? 0 : null,
    };
    this[kCounts] = counts;
    const isCut = counter ? statsCutRule(counter.family) : isCompressCut;
    // The chunker hands each block over as bytes (checked UTF-8); it gets
    // nothing back to pass on.
    const block = (bytes) => {
      const m = measure(bytes.toString('utf8'), counter);
      counts.bytesBefore += m.bytesBefore;
      counts.bytesAfter += m.bytesAfter;
      if (counter) {
        counts.tokensBefore += m.tokensBefore;
        counts.tokensAfter += m.tokensAfter;
      }
      onProgress(counts.bytesBefore, counts.bytesAfter);
      return '';
    };
    // With a tokenizer the blocks may be cut at fewer places than compression
    // alone allows, and a refusal to cut says so.
    this[kChunker] = new Chunker(block, isCut, {
      chunkSize: chunkSize ?? (counter ? TOKENIZER_CHUNK_SIZE : undefined), maxBuffer,
      cutKeeps: counter ? tokenizer : undefined,
    });
  }

  get tokenizer() {
    return this[kTokenizer];
  }

  _transform(chunk, encoding, callback) {
    try {
      this[kChunker].push(chunk);
      callback();
    } catch (err) {
      callback(err);
    }
  }

  _flush(callback) {
    try {
      this[kChunker].finish();
      callback();
    } catch (err) {
      callback(err);
    }
  }

  // The report for everything written, once the stream has finished.
  result() {
    return summarize(this[kTokenizer], this[kCounts]);
  }
}

function createStatsStream(options) {
  return new StatsStream(options);
}

module.exports = { createStatsStream, TOKENIZER_CHUNK_SIZE };
