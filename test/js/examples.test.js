'use strict';
// Every ```js and ```sh block of the README and of docs/, and the example in
// the header of lib/entry/wasm.mjs, runs as a reader would save it: in a
// fresh project that installed the packed package, a JavaScript block as a
// `.mjs` file when it imports or awaits at its top level and as a `.cjs` file
// when it requires, a shell block in bash (-e, -o pipefail) in a directory of
// its own with the sample files it names, the command on the PATH. A block
// whose fence says `fragment` (```sh fragment) is only parsed.
//
// A JavaScript block also gives the results it states. The convention: a
// statement ending in `;` followed by a comment that starts with a value (a
// JavaScript literal, or `<Buffer 78 20 ...>`, `<Buffer ...>` for any
// Buffer) states what that statement gives (awaited in a module); the
// comment may go on over the next comment lines, and a note in parentheses
// may follow the value (for `<Buffer ...>`, a quoted note is the text the
// Buffer holds). Any other comment is prose. A file a block reads that is
// not there is made from docs/examples/sample.txt.

const assert = require('node:assert/strict');
const { execFile, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');

const binaries = require('../../lib/binaries');
const { WASM, EMULATED } = require('./fixtures/addons');
const { NPM, cleanEnv, npm, packHostOnly } = require('./helpers/consumer');

const { ROOT } = binaries;
const SAMPLE = path.join(ROOT, 'docs', 'examples', 'sample.txt');
// The release the measured figures were counted with.
const TOKENIZER = require('../../package.json').devDependencies['gpt-tokenizer'];

const LANGUAGES = { js: 'js', javascript: 'js', mjs: 'js', cjs: 'js', sh: 'sh', bash: 'sh', shell: 'sh' };

// { where, language, fragment, code } for every block of the pages, and the
// example in the header comment of lib/entry/wasm.mjs.
function blocks() {
  const pages = ['README.md', ...fs.readdirSync(path.join(ROOT, 'docs')).filter((f) => f.endsWith('.md'))
    .sort().map((f) => `docs/${f}`)];
  const found = [];
  for (const page of pages) {
    const lines = fs.readFileSync(path.join(ROOT, page), 'utf8').split('\n');
    for (let i = 0; i < lines.length; i++) {
      const fence = /^```(\S*)(.*)$/.exec(lines[i]);
      if (!fence) continue;
      const start = i + 1;
      while (i + 1 < lines.length && !lines[i + 1].startsWith('```')) i++;
      const language = LANGUAGES[fence[1]];
      if (language) {
        found.push({ where: `${page}:${start}`, language, fragment: fence[2].trim().split(/\s+/).includes('fragment'),
          code: lines.slice(start, i + 1).join('\n') });
      }
      i++;
    }
  }
  const header = fs.readFileSync(path.join(ROOT, 'lib', 'entry', 'wasm.mjs'), 'utf8').split('\n');
  const example = header.filter((line) => /^\/\/ {3}\S/.test(line)).map((line) => line.slice(5));
  found.push({ where: 'lib/entry/wasm.mjs', language: 'js', fragment: false, code: example.join('\n') });
  return found;
}

// What a reader saves a JavaScript block as: a module when it imports,
// exports or awaits at its top level (a line that starts with it), CommonJS
// when it requires.
function moduleKind(code) {
  if (/^(import|export)\b|^(const|let|var)?[^/\n]*\bawait\b/m.test(code)) return 'mjs';
  return /\brequire\(/.test(code) ? 'cjs' : 'mjs';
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

// The block, of the same kind, with each stated result checked. Only names
// that start with `__` are added, so that what runs is the block's own code.
function checked(where, code, kind) {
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
      // A module awaits what the statement gives, as the block's own `await` would.
      const [call, arrow] = kind === 'mjs' ? ['await __check', 'async () =>'] : ['__check', '() =>'];
      out.push(`${call}(${JSON.stringify(`${where} +${line}`)}, ${arrow} (${statement}), ` +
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
  const helpers = kind === 'mjs'
    ? "import { inspect as __inspect, isDeepStrictEqual as __equal } from 'node:util';"
    : "const { inspect: __inspect, isDeepStrictEqual: __equal } = require('node:util');";
  // In a module the value is awaited; in CommonJS a promise is no stated value.
  const settle = kind === 'mjs' ? 'await run()' : 'run()';
  return `${helpers}
${kind === 'mjs' ? 'async ' : ''}function __check(where, run, stated, expected) {
  const value = ${settle};
  let ok;
  if (expected) ok = __equal(value, expected());
  else ok = Buffer.isBuffer(value) && (stated.buffer === null || value.toString('hex') === stated.buffer) &&
    (stated.held === null || value.toString() === stated.held);
  if (!ok) {
    process.stderr.write(where + ': gives ' + __inspect(value) + ', not as stated\\n');
    process.exitCode = 1;
  }
}
${out.join('\n')}
`;
}

// The files a block reads: what a JavaScript block opens for reading, and
// for a shell block the names of text files it does not write itself.
function inputsOf({ language, code }) {
  if (language === 'js') {
    const written = new Set([...code.matchAll(/(?:writeFileSync|createWriteStream)\('([\w./-]+)'/g)].map((m) => m[1]));
    return [...new Set([...code.matchAll(/(?:readFileSync|createReadStream)\('([\w./-]+)'/g)].map((m) => m[1]))]
      .filter((name) => !written.has(name));
  }
  const shell = code.split('\n').map((line) => line.replace(/(^|\s)#.*$/, '')).join('\n');
  const written = new Set([...shell.matchAll(/(?:>>?|-o)\s*([\w./-]+)/g)].map((m) => m[1]));
  return [...new Set([...shell.matchAll(/(?<![\w./-])([\w][\w/.-]*\.(?:txt|js|md))(?![\w/-])/g)].map((m) => m[1]))]
    .filter((name) => !written.has(name));
}

// The hooks that name other builds (the sanitizer run's) may be relative to
// this directory: the examples run elsewhere.
const ENV = { ...process.env };
for (const hook of binaries.ADDONS.map((a) => a.hook)) {
  if (ENV[hook]) ENV[hook] = path.resolve(ENV[hook]);
}

function run(command, args, options) {
  return new Promise((resolve) => {
    execFile(command, args, { maxBuffer: 1 << 26, ...options },
      (error, stdout, stderr) => resolve({ error, stdout, stderr }));
  });
}

// Asked without the sanitizer run's preloaded runtime, as the blocks run them.
const has = (tool) => {
  const env = { ...process.env };
  delete env.LD_PRELOAD;
  return spawnSync(tool, ['--version'], { stdio: 'ignore', env }).status === 0;
};

// The package is packed with this host's add-ons where they are built; the
// sanitizer run names its own builds through the hooks instead.
const NATIVE = binaries.ADDONS.every((a) => fs.existsSync(binaries.builtBinary(a.name)));
const HOOKED = binaries.ADDONS.every((a) => process.env[a.hook]);

// Packing and installing is the host's job, as for the package tests.
const skip = EMULATED ? `the examples run on the host, not under ${EMULATED} emulation`
  : process.platform === 'win32' ? 'the shell blocks need a POSIX shell'
    : !NPM ? 'no npm was found to install the packed package'
      : !NATIVE && !HOOKED ? 'the add-ons are not built (npm run build)'
        : false;

describe('every example of the README and docs/ runs as written', { skip, concurrency: 4 }, () => {
  let dir;
  let project;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-examples-'));
    const tarball = await packHostOnly(dir, { native: NATIVE });
    project = path.join(dir, 'project');
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, 'package.json'),
      JSON.stringify({ name: 'examples', version: '1.0.0', private: true }));
    // gpt-tokenizer too, for the blocks that count real tokens.
    const install = await npm(['install', '--ignore-scripts', '--prefer-offline', tarball,
      `gpt-tokenizer@${TOKENIZER}`], { cwd: project, env: cleanEnv({}), encoding: 'utf8' });
    assert.equal(install.status, 0, install.stdout + install.stderr);
  });

  after(() => {
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  // A directory of its own in the project, holding the block's inputs.
  function place(index, block) {
    const home = path.join(project, `block-${index}`);
    fs.mkdirSync(home);
    const installed = path.join(project, 'node_modules', 'glyph-codec');
    for (const name of inputsOf(block)) {
      const file = path.join(home, name);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.copyFileSync(fs.existsSync(path.join(installed, name)) && !name.includes('/') ? path.join(installed, name)
        : SAMPLE, file);
    }
    return home;
  }

  // The shell's environment: the project's commands first on the PATH, as
  // `npx` would put them, and GNU parallel's files in the directory. Under
  // the sanitizer run the ASan runtime is preloaded into the command alone
  // (a wrapper first on the PATH), not into every tool of the block.
  function shellEnv(home) {
    const env = { ...ENV, PARALLEL_HOME: path.join(home, '.parallel'),
      PATH: [path.join(project, 'node_modules', '.bin'), path.dirname(process.execPath), ENV.PATH].join(path.delimiter) };
    if (env.LD_PRELOAD) {
      const bin = path.join(home, '.bin');
      fs.mkdirSync(bin);
      fs.writeFileSync(path.join(bin, 'glyph-codec'), `#!/bin/sh\nLD_PRELOAD='${env.LD_PRELOAD}' exec ` +
        `'${path.join(project, 'node_modules', '.bin', 'glyph-codec')}' "$@"\n`, { mode: 0o755 });
      env.PATH = `${bin}${path.delimiter}${env.PATH}`;
      delete env.LD_PRELOAD;
    }
    return env;
  }

  function gitRepository(home, env) {
    for (const args of [['init', '-q'], ['add', '.'], ['-c', 'user.name=Example', '-c', 'user.email=example@example.org',
      'commit', '-q', '-m', 'Examples']]) {
      const r = spawnSync('git', args, { cwd: home, env, encoding: 'utf8' });
      assert.equal(r.status, 0, r.stderr);
    }
  }

  for (const [index, block] of blocks().entries()) {
    const { where, language, fragment, code } = block;
    const wasm = /glyph-codec\/wasm/.test(code) && !fragment && !fs.existsSync(WASM) &&
      `the WebAssembly module is not built (${WASM})`;
    const tools = language === 'sh' && !fragment ? ['git', 'parallel'].filter((t) => new RegExp(`(^|[|;&(]\\s*)${t}\\s`, 'm')
      .test(code.replace(/#.*$/gm, ''))) : [];
    const missing = tools.find((t) => !has(t));
    test(`${where} (${language}${fragment ? ', a fragment: parsed only' : ''})`,
      { skip: wasm || (missing && `${missing} is not installed`) }, async () => {
        const home = place(index, block);
        if (language === 'sh') {
          const file = path.join(home, '.block.sh');
          fs.writeFileSync(file, code + '\n');
          const env = shellEnv(home);
          if (tools.includes('git')) gitRepository(home, env);
          const r = await run('bash', fragment ? ['-n', file] : ['-e', '-o', 'pipefail', file],
            { cwd: home, env, encoding: 'utf8' });
          assert.ok(r.error === null, `${where}:\n${r.stderr}`);
          return;
        }
        const kind = moduleKind(code);
        const file = path.join(home, `example.${kind}`);
        fs.writeFileSync(file, code + '\n');
        if (fragment) {
          const r = await run(process.execPath, ['--check', file], { cwd: home, env: ENV, encoding: 'utf8' });
          assert.ok(r.error === null, `${where}:\n${r.stderr}`);
          return;
        }
        // As saved, then with its stated results checked.
        const saved = await run(process.execPath, [file], { cwd: home, env: ENV, encoding: 'utf8' });
        assert.ok(saved.error === null, `${where}, saved as ${path.basename(file)}:\n${saved.stderr}`);
        const checking = path.join(home, `checked.${kind}`);
        fs.writeFileSync(checking, checked(where, code, kind));
        const r = await run(process.execPath, [checking], { cwd: home, env: ENV, encoding: 'utf8' });
        assert.ok(r.error === null, `${where}:\n${r.stderr}`);
      });
  }

  test('the troubleshooting of docs/command.md is what the installed command does without its binaries', async () => {
    const page = fs.readFileSync(path.join(ROOT, 'docs', 'command.md'), 'utf8');
    const section = page.slice(page.indexOf('## Troubleshooting'));
    const platform = binaries.currentPlatform();
    const line = /```\n(glyph-codec: .*)\n```/.exec(section)[1].replace('linux-x64', platform);
    const places = [...section.slice(section.indexOf('`--verbose` adds')).matchAll(/`((?:build|prebuilds)[^`]*)`/g)]
      .map((m) => m[1].replace('<platform>-<arch>', platform));
    // A copy of the installed package, which loses its binaries.
    const copy = path.join(dir, 'no-binaries', 'glyph-codec');
    fs.cpSync(path.join(project, 'node_modules', 'glyph-codec'), copy, { recursive: true });
    const input = path.join(dir, 'no-binaries', 'in.txt');
    fs.writeFileSync(input, 'x the y\n');
    const env = { ...ENV };
    for (const hook of binaries.ADDONS.map((a) => a.hook)) delete env[hook];
    const command = (...args) => run(process.execPath, [path.join(copy, 'lib', 'entry', 'glyph-codec.js'), ...args],
      { env, encoding: 'utf8' });

    fs.rmSync(path.join(copy, 'prebuilds', platform), { recursive: true });
    if (fs.existsSync(WASM)) {
      const fallback = await command('compress', input);
      assert.ok(fallback.error === null, fallback.stderr);
      assert.deepEqual([fallback.stdout, fallback.stderr], ['x ⟲ y\n', '']);
    }
    fs.rmSync(path.join(copy, 'prebuilds'), { recursive: true, force: true });
    const [plain, verbose, help] = await Promise.all([command('compress', input),
      command('compress', '--verbose', input), command('--help')]);
    assert.equal(plain.error?.code, 1);
    assert.equal(plain.stderr, `${line}\n`);
    assert.equal(verbose.error?.code, 1);
    const tried = verbose.stderr.split('\n').filter((l) => l.startsWith(`  ${copy}`))
      .map((l) => path.relative(copy, l.trim().split(': ')[0]));
    assert.deepEqual(tried, places);
    assert.match(verbose.stderr, /`npx glyph-codec build`/);
    assert.equal(help.error, null);
  });
});

test('a block is saved as the kind of file its code needs, and fragments are told apart', () => {
  for (const [code, kind] of [
    ["const fs = require('node:fs');\nfs.readFileSync('x');", 'cjs'],
    ["import { text } from 'node:stream/consumers';", 'mjs'],
    ["const { compressAsync } = require('glyph-codec/bytes');\nawait compressAsync('x');", 'mjs'],
    ["const x = await import('glyph-codec');", 'mjs'],
    ['compressText(x);  // await is not code in a comment', 'mjs'],
  ]) {
    assert.equal(moduleKind(code), kind, code);
  }
  // The inputs a shell block names, and not what it writes.
  assert.deepEqual(inputsOf({ language: 'sh', code: 'glyph-codec compress notes.txt -o notes.gc  # a.txt\n' +
    'glyph-codec stats --json < README.md > out.txt\nparallel -a corpus.txt x > corpus.gc' }),
  ['notes.txt', 'README.md', 'corpus.txt']);
});
