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
const { compressionStats, summarize } = require('./stats.js');

// Token counting runs at a few MB/s: smaller blocks keep progress moving.
const MiB = 1024 * 1024;
const TOKENIZER_CHUNK_SIZE = MiB;

// A Transform that passes nothing on, so that it stands where a codec stream
// would in a pipeline.
class StatsStream extends Transform {
  // tokenizer: a name of lib/tokenizers.js; onProgress(bytesBefore,
  // bytesAfter) is called after each block.
  constructor({ tokenizer = ESTIMATE, chunkSize, maxBuffer, onProgress = () => {} } = {}) {
    super({ decodeStrings: true });
    const counter = loadTokenizer(tokenizer);
    this.tokenizer = tokenizer;
    this.counts = {
      bytesBefore: 0, bytesAfter: 0, tokensBefore: counter ? 0 : null, tokensAfter: counter ? 0 : null,
    };
    const isCut = counter ? statsCutRule(counter.family) : isCompressCut;
    // The chunker hands each block over as text; it gets nothing back to pass on.
    const block = (text) => {
      const s = compressionStats(text, { tokenizer });
      const c = this.counts;
      c.bytesBefore += s.bytesBefore;
      c.bytesAfter += s.bytesAfter;
      if (counter) {
        c.tokensBefore += s.tokensBefore;
        c.tokensAfter += s.tokensAfter;
      }
      onProgress(c.bytesBefore, c.bytesAfter);
      return '';
    };
    this._chunker = new Chunker(block, isCut, {
      chunkSize: chunkSize ?? (counter ? TOKENIZER_CHUNK_SIZE : undefined), maxBuffer,
    });
  }

  _transform(chunk, encoding, callback) {
    try {
      this._chunker.push(chunk);
      callback();
    } catch (err) {
      callback(this._explain(err));
    }
  }

  _flush(callback) {
    try {
      this._chunker.finish();
      callback();
    } catch (err) {
      callback(this._explain(err));
    }
  }

  // With a tokenizer the blocks may be cut at fewer places than compression
  // alone allows.
  _explain(err) {
    if (err && err.code === 'ERR_NO_SAFE_CUT' && this.tokenizer !== ESTIMATE) {
      const max = this._chunker.maxBuffer;
      const size = max % MiB === 0 ? `${max / MiB} MiB` : `${max} bytes`;
      err.message = `found no place within ${size} from byte offset ${err.offset} where the input can be ` +
        `split without changing its compression or its ${this.tokenizer} token count`;
    }
    return err;
  }

  // The report for everything written, once the stream has finished.
  result() {
    return summarize(this.tokenizer, this.counts);
  }
}

function createStatsStream(options) {
  return new StatsStream(options);
}

module.exports = { createStatsStream, TOKENIZER_CHUNK_SIZE };
