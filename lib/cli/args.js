'use strict';
// The command's arguments: its help text, its options and the checks that
// refuse a command line before anything runs.

const fs = require('node:fs');
const { parseArgs } = require('node:util');
const { displayName, displayBytes } = require('./display.js');
const { checkTokenizer } = require('../tokenizers.js');

const NAME = 'glyph-codec';

// The verbs, in the order the help lists them; main.js runs each through its
// table of runs.
const COMMANDS = {
  compress: { synopsis: 'compress [FILE]', about: 'put glyphs in place of frequent words' },
  decompress: { synopsis: 'decompress [FILE]', about: 'expand glyphs into words again' },
  stats: { synopsis: 'stats [FILE]', about: 'report what compression does to bytes and tokens' },
};

const USAGE = `Usage: ${NAME} <command> [FILE] [options]

Commands:
${Object.values(COMMANDS).map(({ synopsis, about }) => `  ${synopsis.padEnd(18)}  ${about}\n`).join('')}  ${'build'.padEnd(18)}  compile the native add-ons from source (see build --help)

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
    parsed = parseArgs({ args: argv, options: OPTIONS, allowPositionals: true, strict: true, tokens: true });
  } catch (err) {
    const first = String(err.message).split(/\.(\s|$)/)[0];
    throw new UsageError(first.charAt(0).toLowerCase() + first.slice(1));
  }
  const { values, positionals } = parsed;
  if (values.help || values.version) return { values, positionals };
  if (positionals.length === 0) throw new UsageError('no command given');
  const [command, ...files] = positionals;
  if (!Object.hasOwn(COMMANDS, command)) {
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
  // FILE and OUT and where they stand in argv, for the check of their raw
  // bytes: the end of their argument (after `--output=` or `-o`).
  const names = parsed.tokens.filter((t) => (t.kind === 'positional' && t !== parsed.tokens.find(
    (first) => first.kind === 'positional')) || (t.kind === 'option' && t.name === 'output'))
    .map((t) => ({ value: t.value, index: t.index + (t.kind === 'option' && !t.inlineValue ? 1 : 0) }));
  return { values, command, file: files[0] ?? '-', names };
}

// The arguments as the bytes the program was given (Node.js has decoded them
// as UTF-8, each byte that is not UTF-8 made U+FFFD), or null where they
// cannot be had: Linux keeps them in /proc/self/cmdline, the arguments last.
function rawArguments(argv) {
  if (process.platform !== 'linux') return null;
  let all;
  try {
    all = fs.readFileSync('/proc/self/cmdline');
  } catch {
    return null;
  }
  const parts = [];
  for (let start = 0; start < all.length;) {
    const end = all.indexOf(0, start);
    if (end < 0) return null;
    parts.push(all.subarray(start, end));
    start = end + 1;
  }
  if (parts.length < argv.length) return null;
  const raw = parts.slice(parts.length - argv.length);
  // Only where every argument that decoded cleanly matches its bytes.
  const same = raw.every((bytes, i) => argv[i].includes('\uFFFD') || bytes.equals(Buffer.from(argv[i])));
  return same ? raw : null;
}

// Refuses a FILE or OUT name that is not what the user gave: one that holds
// U+FFFD where the raw argument holds a byte that is not UTF-8 (or holds it
// at all, where the raw arguments cannot be had). Nothing may be read or
// written under another name, such as another file that exists.
function checkNames(argv, names) {
  const suspect = names.filter(({ value }) => value.includes('\uFFFD'));
  if (suspect.length === 0) return;
  const raw = rawArguments(argv);
  for (const { value, index } of suspect) {
    if (raw !== null && raw[index].equals(Buffer.from(argv[index]))) continue;
    // What comes before the name in its argument is an option, in ASCII.
    const shown = raw === null ? displayName(value)
      : displayBytes(raw[index].subarray(argv[index].length - value.length));
    throw Object.assign(new Error(`${shown}: the name is not valid UTF-8`), { code: 'ERR_NAME_NOT_UTF8' });
  }
}

function version() {
  return require('../../package.json').version;
}

module.exports = { NAME, COMMANDS, USAGE, UsageError, parse, checkNames, version };
