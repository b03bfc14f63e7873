'use strict';
// Runs the glyph-codec command as a child process.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const ROOT = path.join(__dirname, '..', '..', '..');
const BIN = path.join(ROOT, 'lib', 'entry', 'glyph-codec.js');

// Another user may not reach the checkout (a clone in a private temporary
// directory, as CI makes): runs as another user take the command, and every
// file of the checkout that an argument or a hook names, from a copy that
// all may read, made once per test process and removed at its exit.
let publicRoot = null;
function publicCopy() {
  if (publicRoot !== null) return publicRoot;
  publicRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-public-'));
  process.on('exit', () => fs.rmSync(publicRoot, { recursive: true, force: true }));
  for (const part of ['package.json', 'lib', 'build/Release', 'build-wasm/glyph_codec.wasm', 'prebuilds']) {
    const from = path.join(ROOT, part);
    if (fs.existsSync(from)) fs.cpSync(from, path.join(publicRoot, part), { recursive: true });
  }
  const open = (dir) => {
    fs.chmodSync(dir, 0o755);
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, entry.name);
      if (entry.isDirectory()) open(p);
      else fs.chmodSync(p, 0o755);
    }
  };
  open(publicRoot);
  return publicRoot;
}

// `value` with a path inside the checkout in the public copy instead (the
// file copied there first); any other value as it is.
function inPublicCopy(value) {
  const rel = path.relative(ROOT, value);
  if (!path.isAbsolute(value) || rel.startsWith('..') || path.isAbsolute(rel)) return value;
  const to = path.join(publicCopy(), rel);
  if (!fs.existsSync(to) && fs.existsSync(value)) {
    fs.mkdirSync(path.dirname(to), { recursive: true, mode: 0o755 });
    fs.cpSync(value, to, { recursive: true });
    for (let dir = path.dirname(to); dir !== publicCopy(); dir = path.dirname(dir)) fs.chmodSync(dir, 0o755);
    fs.chmodSync(to, 0o755);
  }
  return to;
}

// Resolves to the exit status, the signal and the output. `input` goes to
// standard input; `env` is added to the environment; `command` and `args`
// replace node and the script (a shell line that runs "$0" "$1" ...); `uid`
// and `gid` run it as another user (as root).
function cli(args, { input, env, command, shell, uid, gid } = {}) {
  return new Promise((resolve, reject) => {
    let bin = BIN;
    let environment = { ...process.env, ...env };
    if (uid !== undefined && uid !== 0) {
      bin = inPublicCopy(BIN);
      args = args.map((a) => (typeof a === 'string' ? inPublicCopy(a) : a));
      environment = Object.fromEntries(Object.entries(environment).map(([k, v]) =>
        [k, k.startsWith('GLYPH_CODEC_') ? inPublicCopy(v) : v]));
    }
    const options = { env: environment, ...(uid === undefined ? {} : { uid, gid }) };
    const child = shell === undefined
      ? spawn(process.execPath, [bin, ...args], options)
      : spawn(command || 'bash', ['-c', shell, process.execPath, bin, ...args], options);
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
