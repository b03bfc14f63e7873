'use strict';
// The texts that the tests, the benchmark and npm run measure:tokens are run
// on, in one place: the words of the glyph table, the committed fixtures, and
// real prose and program text found on the machine (the same lookup as
// test/cpp/support/real_text; each loader returns '' when its source is not
// installed).

const fs = require('node:fs');
const path = require('node:path');

// The table's words, in table order.
const WORDS = Object.freeze([
  'the', 'and', 'for', 'with', 'from', 'that', 'this', 'have', 'been', 'will', 'function',
  'return', 'async', 'await', 'import', 'export', 'const', 'let', 'interface',
  'implementation', 'service', 'database',
]);

// Committed real text: prose.txt and code.txt.
const FIXTURES = path.join(__dirname, 'js', 'fixtures');
function fixture(name) {
  return fs.readFileSync(path.join(FIXTURES, name));
}

// Paths in the order std::filesystem::path gives them: component by
// component, each compared by its bytes.
function comparePaths(a, b) {
  const x = a.split(path.sep);
  const y = b.split(path.sep);
  for (let i = 0; i < Math.min(x.length, y.length); ++i) {
    const c = Buffer.compare(Buffer.from(x[i]), Buffer.from(y[i]));
    if (c) return c;
  }
  return x.length - y.length;
}

// Regular files under `dir` whose names end in `suffix`, in path order, each
// once even when reached through several links (the first in that order).
function filesUnder(dir, suffix, recursive) {
  const out = [];
  const seen = new Set();
  const walk = (d) => {
    let entries;
    try {
      entries = fs.readdirSync(d, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const p = path.join(d, e.name);
      let stat;
      try {
        stat = fs.statSync(p);
      } catch {
        continue;
      }
      if (stat.isDirectory()) {
        if (recursive && !e.isSymbolicLink()) walk(p);
      } else if (stat.isFile() && e.name.endsWith(suffix)) {
        out.push(p);
      }
    }
  };
  walk(dir);
  return out.sort(comparePaths).filter((p) => {
    const real = fs.realpathSync(p);
    if (seen.has(real)) return false;
    seen.add(real);
    return true;
  });
}

// The files concatenated, repeated if need be, cut at `size` bytes.
function gather(files, size) {
  const parts = [];
  let total = 0;
  let grew = true;
  while (total < size && grew) {
    grew = false;
    for (const f of files) {
      const content = fs.readFileSync(f);
      grew = grew || content.length > 0;
      parts.push(content);
      total += content.length;
      if (total >= size) break;
    }
  }
  return Buffer.concat(parts).subarray(0, size);
}

function isNpmRoot(dir) {
  try {
    return path.basename(dir) === 'npm' && fs.statSync(path.join(dir, 'package.json')).isFile() &&
      fs.statSync(path.join(dir, 'lib')).isDirectory();
  } catch {
    return false;
  }
}

// npm's package directory: found through `npm` on PATH, else at the usual
// install places; '' when there is none.
function npmRoot() {
  for (const dir of (process.env.PATH || '').split(':')) {
    if (!dir) continue;
    let real;
    try {
      real = fs.realpathSync(path.join(dir, 'npm'));
    } catch {
      continue;
    }
    for (let p = path.dirname(real); p !== path.dirname(p); p = path.dirname(p)) if (isNpmRoot(p)) return p;
    const beside = path.join(path.dirname(dir), 'lib', 'node_modules', 'npm');
    if (isNpmRoot(beside)) return beside;
  }
  return ['/usr/lib/node_modules/npm', '/usr/local/lib/node_modules/npm', '/usr/share/nodejs/npm',
    '/opt/homebrew/lib/node_modules/npm'].find(isNpmRoot) || '';
}

// The licence texts that Debian installs under /usr/share/common-licenses,
// repeated until `size` bytes and cut there.
function licenceProse(size) {
  return gather(filesUnder('/usr/share/common-licenses', '', false), size);
}

// npm's own JavaScript files, in path order, until `size` bytes and cut there.
function npmJavaScript(size) {
  const root = npmRoot();
  return root ? gather(filesUnder(root, '.js', true), size) : Buffer.alloc(0);
}

module.exports = { WORDS, FIXTURES, fixture, filesUnder, licenceProse, npmJavaScript, npmRoot };
