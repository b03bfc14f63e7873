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
    // The chunker hands each block over as bytes (checked UTF-8); it gets
    // nothing back to pass on.
    const block = (bytes) => {
      const s = compressionStats(bytes.toString('utf8'), { tokenizer });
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

// The fields of a report that add up over the parts of a text cut at safe
// places; every other field comes from their sums.
const ADDING = ['bytesBefore', 'bytesAfter', 'tokensBefore', 'tokensAfter'];
const MAX_LINE = 1024 * 1024;

// Sums reports of `stats --json`, one a line (those of the shards of one
// text), into the report of the whole: a Transform that passes nothing on,
// like StatsStream, with the same result().
class SumStream extends Transform {
  constructor() {
    super({ decodeStrings: true });
    this.tokenizer = null;
    this.counts = { bytesBefore: 0, bytesAfter: 0, tokensBefore: 0, tokensAfter: 0 };
    this.line = 1;
    this.rest = '';
    this.reports = 0;
  }

  _transform(chunk, encoding, callback) {
    try {
      const lines = (this.rest + chunk.toString('utf8')).split('\n');
      this.rest = lines.pop();
      if (this.rest.length > MAX_LINE) throw this._bad('a line longer than any report');
      for (const line of lines) this._add(line);
      callback();
    } catch (err) {
      callback(err);
    }
  }

  _flush(callback) {
    try {
      this._add(this.rest);
      callback();
    } catch (err) {
      callback(err);
    }
  }

  _bad(why) {
    const err = new Error(`line ${this.line}: ${why}`);
    err.code = 'ERR_BAD_STATS_REPORT';
    return err;
  }

  _add(line) {
    if (line.trim() !== '') this._addReport(line);
    this.line++;
  }

  _addReport(line) {
    let report;
    try {
      report = JSON.parse(line);
    } catch {
      throw this._bad('not a stats report (stats --json gives one a line)');
    }
    if (report === null || typeof report !== 'object' || typeof report.tokenizer !== 'string' ||
        !ADDING.every((k) => Number.isSafeInteger(report[k]) && report[k] >= 0)) {
      throw this._bad('not a stats report (stats --json gives one a line)');
    }
    if (this.tokenizer !== null && report.tokenizer !== this.tokenizer) {
      throw this._bad(`counted with ${report.tokenizer}, the lines before with ${this.tokenizer}`);
    }
    this.tokenizer = report.tokenizer;
    for (const k of ADDING) this.counts[k] += report[k];
    this.reports++;
  }

  result() {
    const tokenizer = this.tokenizer ?? ESTIMATE;
    const real = tokenizer !== ESTIMATE;
    return summarize(tokenizer, {
      ...this.counts,
      tokensBefore: real ? this.counts.tokensBefore : null,
      tokensAfter: real ? this.counts.tokensAfter : null,
    });
  }
}

function createStatsStream(options) {
  return new StatsStream(options);
}

function createSumStream() {
  return new SumStream();
}

module.exports = { createStatsStream, createSumStream, TOKENIZER_CHUNK_SIZE };
