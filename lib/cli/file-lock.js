'use strict';
// Advisory whole-file locks (flock) and space reservation for the command's
// output files. Node's fs has neither, so util-linux's flock(1) and
// fallocate(1) do the call on a descriptor of ours that they inherit:
//   - a flock belongs to the open file description, not to the process that
//     took it, so the lock stays ours when the tool has exited, and the
//     system drops it when we close the file or die (SIGKILL, a crash);
//   - it is seen by every process that opens the file, whatever its PID
//     namespace, unlike a process id written in a name.
// Where the tools are missing (Windows, macOS, a minimal container) every
// call answers null and the caller keeps its older, weaker rule.

const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const found = new Map();

// The full path of an executable on PATH, or null.
function tool(name) {
  if (found.has(name)) return found.get(name);
  let file = null;
  if (process.platform !== 'win32') {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
      if (!dir) continue;
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        if (fs.statSync(candidate).isFile()) {
          file = candidate;
          break;
        }
      } catch {
        // Not here.
      }
    }
  }
  found.set(name, file);
  return file;
}

// The inherited descriptor is 3 in the tool.
const stdio = (fd) => ['ignore', 'ignore', 'pipe', fd];

// Takes an exclusive lock on `fd` if no one holds one: true when taken,
// false when another holds it, null when locks cannot be taken here.
function tryLock(fd) {
  const flock = tool('flock');
  if (flock === null) return null;
  const r = spawnSync(flock, ['--nonblock', '--exclusive', '3'], { stdio: stdio(fd) });
  if (r.status === 0) return true;
  if (r.status === 1) return false;
  return null;
}

// Waits for an exclusive lock on `fd`: resolves to true once it is ours, or
// to null when locks cannot be taken here. It asks again and again, each
// time through a flock(1) that does not wait and exits at once, and lets the
// event loop (and Ctrl-C) go on between the tries: a flock(1) left waiting
// would outlive a run stopped by a signal, holding OUT open until the lock
// came free.
async function lock(fd) {
  for (let delay = 10; ; delay = Math.min(2 * delay, 200)) {
    const taken = tryLock(fd);
    if (taken !== false) return taken;
    await new Promise((resolve) => { setTimeout(resolve, delay); });
  }
}

// Makes sure the file open as `fd` has room for `size` bytes without
// changing its content or length: true when reserved, false when the system
// has no room, null when it cannot be reserved this way here.
function reserve(fd, size) {
  const fallocate = tool('fallocate');
  if (fallocate === null || size === 0 || process.platform !== 'linux') return null;
  const r = spawnSync(fallocate, ['--keep-size', '--length', String(size), '/proc/self/fd/3'],
    { stdio: stdio(fd), encoding: 'utf8' });
  if (r.status === 0) return true;
  if (/no space left|quota exceeded/i.test(r.stderr || '')) return false;
  return null;
}

module.exports = { tryLock, lock, reserve };
