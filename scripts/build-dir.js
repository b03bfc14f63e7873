#!/usr/bin/env node
'use strict';
// A build directory configured for another checkout (the tree was copied or
// moved) makes CMake refuse to configure: "The current CMakeCache.txt
// directory ... is different"; one configured with a toolchain file that has
// since moved fails to include it. Such a directory holds nothing that can be
// used, so it is removed and made again.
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

// What a CMake cache was made for: its source tree and toolchain file, or
// null when there is no cache.
function cached(dir) {
  let cache;
  try {
    cache = fs.readFileSync(path.join(dir, 'CMakeCache.txt'), 'utf8');
  } catch {
    return null;
  }
  const entry = (name) => {
    const found = new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(cache);
    return found ? found[1].trim() : '';
  };
  // The toolchain file as first configured, which CMake includes from then
  // on whatever the cache says now.
  const toolchains = [];
  const files = path.join(dir, 'CMakeFiles');
  for (const version of fs.existsSync(files) ? fs.readdirSync(files) : []) {
    try {
      const system = fs.readFileSync(path.join(files, version, 'CMakeSystem.cmake'), 'utf8');
      for (const m of system.matchAll(/^include\("(.*)"\)$/gm)) toolchains.push(m[1]);
    } catch {
      // not a CMake version folder
    }
  }
  return { source: entry('CMAKE_HOME_DIRECTORY'), toolchains };
}

function fresh(dir, root = ROOT) {
  const full = path.resolve(root, dir);
  const was = cached(full);
  if (was === null) return false;
  let why = null;
  if (was.source && realpath(was.source) !== realpath(root)) why = `configured for ${was.source}`;
  else {
    const gone = was.toolchains.find((file) => !fs.existsSync(file));
    if (gone) why = `configured with ${gone}, which is gone`;
  }
  if (why === null) return false;
  process.stderr.write(`glyph-codec: ${path.relative(root, full) || full} was ${why}; ` +
    'making it again\n');
  fs.rmSync(full, { recursive: true, force: true });
  return true;
}

if (require.main === module) {
  for (const dir of process.argv.slice(2)) fresh(dir);
}

module.exports = { fresh };
