#!/usr/bin/env node
'use strict';
// A build directory configured for another checkout (the tree was copied or
// moved) makes CMake refuse to configure: "The current CMakeCache.txt
// directory ... is different". Such a directory holds nothing of this
// checkout's, so it is removed and made again.
//
//   node scripts/build-dir.js DIR...     removes each DIR whose CMake cache
//                                        belongs to another source tree
//   require('./build-dir').fresh(dir)    the same for one directory

const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..');

function realpath(file) {
  try {
    return fs.realpathSync(file);
  } catch {
    return path.resolve(file);
  }
}

// The source tree a CMake cache was made for, or null when there is none.
function cachedSource(dir) {
  let cache;
  try {
    cache = fs.readFileSync(path.join(dir, 'CMakeCache.txt'), 'utf8');
  } catch {
    return null;
  }
  const found = /^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$/m.exec(cache);
  return found ? found[1].trim() : null;
}

function fresh(dir, root = ROOT) {
  const full = path.resolve(root, dir);
  const source = cachedSource(full);
  if (source === null || realpath(source) === realpath(root)) return false;
  process.stderr.write(`glyph-codec: ${path.relative(root, full) || full} was configured for ` +
    `${source}; making it again for ${realpath(root)}\n`);
  fs.rmSync(full, { recursive: true, force: true });
  return true;
}

if (require.main === module) {
  for (const dir of process.argv.slice(2)) fresh(dir);
}

module.exports = { fresh };
