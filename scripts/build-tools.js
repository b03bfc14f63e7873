'use strict';
// The build tools a source build fetches where the package was installed
// without them (they are devDependencies, not dependencies): cmake-js and
// what it needs, at the exact versions and integrity hashes of the
// package's own lockfile, so that a user's build gets what this package was
// tested with and can come from the npm cache.
//
//   node scripts/build-tools.js   writes scripts/build-tools-lock.json from
//                                 package-lock.json (the packing steps run it)

const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..');
const LOCK_FILE = path.join(__dirname, 'build-tools-lock.json');
const TOOLS = ['cmake-js'];

// The lock entry that `name` resolves to from the package at `from` (a key
// of the lock's packages), as Node.js resolves it: the nearest node_modules.
function resolveIn(packages, from, name) {
  for (let dir = from; ; dir = dir.slice(0, Math.max(0, dir.lastIndexOf('/node_modules/')))) {
    const key = dir ? `${dir}/node_modules/${name}` : `node_modules/${name}`;
    if (packages[key]) return key;
    if (!dir) return null;
  }
}

// A project whose only dependencies are the tools: its package.json and its
// lockfile, holding the tools and everything they need from `projectLock`.
function toolsProject(projectLock) {
  const packages = projectLock.packages;
  const dependencies = {};
  const taken = {};
  const pending = [];
  for (const tool of TOOLS) {
    const key = `node_modules/${tool}`;
    if (!packages[key]) throw new Error(`package-lock.json has no ${key}`);
    dependencies[tool] = packages[key].version;
    pending.push(key);
  }
  while (pending.length > 0) {
    const key = pending.pop();
    if (taken[key]) continue;
    const { dev, devOptional, peer, ...entry } = packages[key];
    taken[key] = entry;
    for (const name of Object.keys({ ...entry.dependencies, ...entry.optionalDependencies })) {
      const found = resolveIn(packages, key, name);
      if (found) pending.push(found);
      else if (!(entry.optionalDependencies && name in entry.optionalDependencies)) {
        throw new Error(`package-lock.json: ${key} needs ${name}, which it does not hold`);
      }
    }
  }
  const manifest = { name: 'glyph-codec-build-tools', version: '1.0.0', private: true, dependencies };
  const sorted = Object.fromEntries(Object.keys(taken).sort().map((key) => [key, taken[key]]));
  const lock = {
    name: manifest.name,
    version: manifest.version,
    lockfileVersion: 3,
    requires: true,
    packages: { '': { name: manifest.name, version: manifest.version, dependencies }, ...sorted },
  };
  return { manifest, lock };
}

function writeLock() {
  const projectLock = JSON.parse(fs.readFileSync(path.join(ROOT, 'package-lock.json'), 'utf8'));
  fs.writeFileSync(LOCK_FILE, JSON.stringify(toolsProject(projectLock), null, 2) + '\n');
  return LOCK_FILE;
}

module.exports = { LOCK_FILE, toolsProject, writeLock };

if (require.main === module) {
  process.stdout.write(`glyph-codec: ${path.relative(ROOT, writeLock())}\n`);
}
