'use strict';
// Every JavaScript example of the README, of docs/ and of the WebAssembly
// entry's header runs, and gives the results it states. The convention the
// examples follow: a statement ending in `;` followed by a comment that
// starts with a value (a JavaScript literal, or `<Buffer 78 20 ...>`,
// `<Buffer ...>` for any Buffer) states what that statement gives (awaited);
// the comment may go on over the next comment lines, and a note in
// parentheses may follow the value (for `<Buffer ...>`, a quoted note is the
// text the Buffer holds). Any other comment is prose. Each example runs as an
// ES module in a directory of its own inside the package, where `glyph-codec`
// is the package itself, and a file it reads that is not there is made from
// docs/examples/sample.txt.

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const binaries = require('../../lib/binaries');

const { ROOT } = binaries;

const SAMPLE = path.join(ROOT, 'docs', 'examples', 'sample.txt');

// [where, code] for every ```js block of the Markdown pages, and the example
// in the header comment of lib/entry/wasm.mjs.
function examples() {
  const pages = ['README.md', ...fs.readdirSync(path.join(ROOT, 'docs')).filter((f) => f.endsWith('.md'))
    .map((f) => path.join('docs', f))];
  const found = [];
  for (const page of pages) {
    const lines = fs.readFileSync(path.join(ROOT, page), 'utf8').split('\n');
    for (let i = 0; i < lines.length; i++) {
      if (!/^```(js|javascript|mjs)\s*$/.test(lines[i])) continue;
      const start = i + 1;
      while (i + 1 < lines.length && !lines[i + 1].startsWith('```')) i++;
      found.push([`${page}:${start}`, lines.slice(start, i + 1).join('\n')]);
      i++;
    }
  }
  const header = fs.readFileSync(path.join(ROOT, 'lib', 'entry', 'wasm.mjs'), 'utf8').split('\n');
  const example = header.filter((line) => /^\/\/ {3}\S/.test(line)).map((line) => line.slice(5));
  found.push(['lib/entry/wasm.mjs', example.join('\n')]);
  return found;
}

// The value at the start of a comment's text, as JavaScript source, and the
// note after it; null when the comment is prose.
function statedValue(text) {
  const buffer = /^<Buffer( [0-9a-f]{2})*( \.\.\.)?>/.exec(text);
  if (buffer) {
    const note = text.slice(buffer[0].length).trim();
    const hex = buffer[0].slice('<Buffer'.length, -1).trim();
    const held = /^\((['"]).*\1\)$/.test(note) ? note.slice(2, -2) : null;
    return { buffer: hex === '...' ? null : hex.replace(/ /g, ''), held };
  }
  if (!/^(['"`[{\d-]|true\b|false\b|null\b|undefined\b|NaN\b)/.test(text)) return null;
  // The longest start that is a whole expression: what follows is a note.
  for (let end = text.length; end > 0; end--) {
    if (end < text.length && !/\s/.test(text[end])) continue;
    const source = text.slice(0, end).trim();
    try {
      // eslint-disable-next-line no-new-func
      new Function(`return (${source});`);
      return { source };
    } catch {
      // not yet
    }
  }
  throw new Error(`a result that does not parse: ${text}`);
}

// How far a line opens brackets, strings and comments aside: a statement
// starts only where the lines before it closed all they opened.
function depthChange(line) {
  let depth = 0;
  let quote = null;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (quote) {
      if (c === '\\') i++;
      else if (c === quote) quote = null;
    } else if (c === '/' && line[i + 1] === '/') {
      break;
    } else if (`'"\``.includes(c)) {
      quote = c;
    } else if ('([{'.includes(c)) {
      depth++;
    } else if (')]}'.includes(c)) {
      depth--;
    }
  }
  return depth;
}

// The example as a module that checks each stated result.
function checked(where, code) {
  const lines = code.split('\n');
  const out = [];
  let pending = null;  // the statement whose result the comment lines state
  const flush = () => {
    if (!pending) return;
    const { statement, comment, line } = pending;
    const stated = statedValue(comment.trim());
    if (stated === null) {
      out.push(`${statement};`);
    } else {
      out.push(`await __check(${JSON.stringify(`${where} +${line}`)}, async () => (${statement}), ` +
        `${JSON.stringify(stated)}, ${stated.source ? `() => (${stated.source})` : 'null'});`);
    }
    pending = null;
  };
  let depth = 0;
  lines.forEach((text, index) => {
    const before = depth;
    depth += depthChange(text);
    const own = /^\s*\/\/ ?(.*)$/.exec(text);
    if (own) {
      if (pending && pending.open) pending.comment += ` ${own[1]}`;
      else if (pending && !pending.comment) Object.assign(pending, { comment: own[1], open: true });
      else out.push(text);
      return;
    }
    flush();
    // A statement on one line, with a comment after it or on the next lines.
    const inline = /^(.*?;)\s*\/\/ ?(.*)$/.exec(text);
    const code_ = inline ? inline[1] : text;
    if (before !== 0 || depth !== 0 || /^\s*(const|let|var|import|export|function|class)\b/.test(code_) ||
        !code_.trim().endsWith(';')) {
      out.push(text);
      return;
    }
    pending = { statement: code_.trim().slice(0, -1), comment: inline ? inline[2] : '', line: index + 1,
      open: !inline };
    if (inline) flush();
  });
  flush();
  return `import { createRequire as __createRequire } from 'node:module';
import { isDeepStrictEqual as __equal } from 'node:util';
const require = __createRequire(import.meta.url);
async function __check(where, run, stated, expected) {
  const value = await run();
  let ok;
  if (expected) ok = __equal(value, expected());
  else ok = Buffer.isBuffer(value) && (stated.buffer === null || value.toString('hex') === stated.buffer) &&
    (stated.held === null || value.toString() === stated.held);
  if (!ok) {
    process.stderr.write(where + ': gives ' + require('node:util').inspect(value) + ', not as stated\\n');
    process.exitCode = 1;
  }
}
${out.join('\n')}
`;
}

// The hooks that name other builds (the sanitizer and emulated runs) may be
// relative to this directory: the examples run elsewhere.
const ENV = { ...process.env };
for (const hook of binaries.ADDONS.map((a) => a.hook)) {
  if (ENV[hook]) ENV[hook] = path.resolve(ENV[hook]);
}

function run(dir, file) {
  return new Promise((resolve) => {
    execFile(process.execPath, [file], { cwd: dir, env: ENV },
      (error, stdout, stderr) => resolve({ error, stdout, stderr }));
  });
}

test('every example runs and gives what it says', { skip: !fs.existsSync(SAMPLE) && 'no sample text' },
  async () => {
    // Inside the package (in a build directory, which git ignores), where
    // `glyph-codec` names the package itself: no link is needed, which
    // Wine could not make.
    const dir = fs.mkdtempSync(path.join(ROOT, 'build-examples-'));
    try {
      const all = examples();
      assert.notEqual(all.length, 0, 'no examples were found');
      const failures = [];
      for (const [index, [where, code]] of all.entries()) {
        const module = checked(where, code);
        for (const [, name] of code.matchAll(/(?:readFileSync|createReadStream)\('([\w.-]+)'\)/g)) {
          const file = path.join(dir, name);
          if (!fs.existsSync(file)) fs.copyFileSync(SAMPLE, file);
        }
        const file = path.join(dir, `example-${index}.mjs`);
        fs.writeFileSync(file, module);
        const { error, stderr } = await run(dir, file);
        if (error) failures.push(`${where}:\n${stderr}`);
      }
      assert.deepEqual(failures, []);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
