'use strict';
// Runs the glyph-codec command as a child process.

const path = require('node:path');
const { spawn } = require('node:child_process');

const BIN = path.join(__dirname, '..', '..', '..', 'lib', 'entry', 'glyph-codec.js');

// Resolves to the exit status, the signal and the output. `input` goes to
// standard input; `env` is added to the environment; `command` and `args`
// replace node and the script (a shell line that runs "$0" "$1" ...); `uid`
// and `gid` run it as another user (as root).
function cli(args, { input, env, command, shell, uid, gid } = {}) {
  return new Promise((resolve, reject) => {
    const options = { env: { ...process.env, ...env }, ...(uid === undefined ? {} : { uid, gid }) };
    const child = shell === undefined
      ? spawn(process.execPath, [BIN, ...args], options)
      : spawn(command || 'bash', ['-c', shell, process.execPath, BIN, ...args], options);
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({
      status, signal, stdout: Buffer.concat(out), stderr: Buffer.concat(err).toString(),
    }));
    child.stdin.on('error', () => {}); // a command that fails early stops reading
    child.stdin.end(input);
  });
}

// Root with its rights: not the root of a user namespace that maps only
// itself (the emulated arm64 run's), which may make no device nodes and
// give files to no other user.
function hasRootRights() {
  if (!process.getuid || process.getuid() !== 0) return false;
  try {
    return /^\s*0\s+0\s+4294967295\s*$/.test(require('node:fs').readFileSync('/proc/self/uid_map', 'utf8'));
  } catch {
    return true;
  }
}

module.exports = { BIN, cli, hasRootRights };
