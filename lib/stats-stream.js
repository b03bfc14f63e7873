'use strict';
// compressionStats over a byte stream of any length, in bounded memory. The
// stream is cut into blocks only where neither compression nor the token
// counts of the chosen tokenizer, before and after compression, can change
// (lib/cuts.js, statsCutRule in lib/token-cuts.js), so the sums over the
// blocks are the counts of the whole text.

const { Transform } = require('node:stream');
const { StringDecoder } = require('node:string_decoder');
const { Chunker } = require('./chunker.js');
const { isCompressCut } = require('./cuts.js');
const { statsCutRule } = require('./token-cuts.js');
const { ESTIMATE, loadTokenizer } = require('./tokenizers.js');
const { measure, summarize } = require('./stats.js');
const { codes } = require('./errors.js');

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
    // A character cut between two chunks is decoded whole.
    this.decoder = new StringDecoder('utf8');
  }

  _transform(chunk, encoding, callback) {
    try {
      const lines = (this.rest + this.decoder.write(chunk)).split('\n');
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
      this._add(this.rest + this.decoder.end());
      callback();
    } catch (err) {
      callback(err);
    }
  }

  _bad(why) {
    return new codes.ERR_BAD_STATS_REPORT(this.line, why);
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
