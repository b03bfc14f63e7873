'use strict';
// The command's arguments: its help text, its options and the checks that
// refuse a command line before anything runs.

const { parseArgs } = require('node:util');
const { checkTokenizer } = require('./tokenizers.js');

const NAME = 'glyph-codec';

const USAGE = `Usage: ${NAME} <command> [FILE] [options]

Commands:
  compress [FILE]     put glyphs in place of frequent words
  decompress [FILE]   expand glyphs into words again
  stats [FILE]        report what compression does to bytes and tokens
  build               compile the native add-ons from source (see build --help)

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

module.exports = { NAME, USAGE, UsageError, parse, version };
