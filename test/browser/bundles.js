'use strict';
// Builds the app of test/browser/app/ with each bundler, each at its defaults
// for the browser, in a fresh project of its own: the bundlers from the
// pinned lock of test/browser/app/ (npm ci, from the npm cache once it holds
// them), glyph-codec from a tarball packed of this checkout with the
// WebAssembly module as its only binary. Each bundle lands in a folder of
// its own, with the page that loads it.

const { execFile, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { cleanEnv, npm, packHostOnly, run } = require('../js/helpers/consumer');

const APP = path.join(__dirname, 'app');

const page = (title, script) => `<!doctype html>\n<meta charset="utf-8">\n<title>${title}</title>\n${script}\n`;

// name, the command in the project, its output folder, and what makes the
// page: for esbuild and Rollup, which leave the module where the package
// has it, the page serves a copy beside the bundle (the app passes its URL).
const BUNDLERS = [
  { name: 'esbuild', bin: 'esbuild', args: ['src/app-url.mjs', '--bundle', '--outfile=dist/app.js'],
    page: page('esbuild', '<script src="app.js"></script>'), copyWasm: true },
  { name: 'Rollup', bin: 'rollup', args: ['-c'],
    page: page('Rollup', '<script type="module" src="app-module.js"></script>'), copyWasm: true },
  { name: 'Vite', bin: 'vite', args: ['build'], page: null, copyWasm: false },
  { name: 'webpack', bin: 'webpack', args: [],
    page: page('webpack', '<script src="main.js"></script>'), copyWasm: false },
];

function untar(tarball, dir) {
  fs.mkdirSync(dir, { recursive: true });
  return new Promise((resolve, reject) => {
    execFile('tar', ['-xzf', tarball, '--strip-components=1', '-C', dir],
      (error) => (error ? reject(error) : resolve()));
  });
}

// Returns [{ name, dir, command, printed, files, passesUrl }] under `dir`,
// and as `home` the project they were built in.
async function buildBundles(dir) {
  const tarball = await packHostOnly(dir, { native: false });
  const home = path.join(dir, 'app');
  fs.mkdirSync(path.join(home, 'src'), { recursive: true });
  for (const file of ['package.json', 'package-lock.json', 'rollup.config.mjs', 'index.html']) {
    fs.copyFileSync(path.join(APP, file), path.join(home, file));
  }
  for (const file of ['app.mjs', 'app-url.mjs', 'app-module.mjs']) fs.copyFileSync(path.join(APP, file), path.join(home, 'src', file));
  fs.copyFileSync(path.join(__dirname, 'checks.mjs'), path.join(home, 'src', 'checks.mjs'));
  // webpack's default entry.
  fs.copyFileSync(path.join(APP, 'app.mjs'), path.join(home, 'src', 'index.js'));
  const env = cleanEnv({ NO_COLOR: '1' });
  const ci = await npm(['ci', '--prefer-offline'], { cwd: home, env });
  if (ci.status !== 0) throw new Error(`npm ci of the bundlers failed:\n${ci.stdout}${ci.stderr}`);
  await untar(tarball, path.join(home, 'node_modules', 'glyph-codec'));
  const wasm = require.resolve('glyph-codec/glyph_codec.wasm', { paths: [home] });

  const built = [];
  for (const bundler of BUNDLERS) {
    const command = [bundler.bin, ...bundler.args];
    const result = await run(path.join(home, 'node_modules', '.bin', bundler.bin), bundler.args, { cwd: home, env });
    const printed = `${result.stdout}${result.stderr}`.trim();
    if (result.status !== 0) throw new Error(`${bundler.name}: ${command.join(' ')} failed:\n${printed}`);
    const out = path.join(dir, 'bundles', bundler.name);
    fs.mkdirSync(path.dirname(out), { recursive: true });
    fs.renameSync(path.join(home, 'dist'), out);
    if (bundler.page) fs.writeFileSync(path.join(out, 'index.html'), bundler.page);
    if (bundler.copyWasm) fs.copyFileSync(wasm, path.join(out, 'glyph_codec.wasm'));
    const files = fs.readdirSync(out, { recursive: true })
      .filter((file) => fs.statSync(path.join(out, file)).isFile()).sort();
    built.push({ name: bundler.name, dir: out, command: command.join(' '), printed, files,
      passesUrl: bundler.copyWasm });
  }
  built.home = home;
  return built;
}

// Starts `vite` (its dev server, at its defaults) in the project; resolves to
// { url, stop } once it says where it serves.
function startViteDev(home) {
  const child = spawn(path.join(home, 'node_modules', '.bin', 'vite'), [],
    { cwd: home, env: cleanEnv({ NO_COLOR: '1' }), stdio: ['ignore', 'pipe', 'pipe'] });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const stop = async () => {
    child.kill();
    await ended;
  };
  let printed = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      stop();
      reject(new Error(`vite did not say where it serves within 30 s:\n${printed}`));
    }, 30_000);
    const take = (chunk) => {
      printed += chunk;
      const found = /Local:\s+(http:\/\/\S+)/.exec(printed);
      if (!found) return;
      clearTimeout(timer);
      resolve({ url: found[1], stop });
    };
    child.stdout.setEncoding('utf8').on('data', take);
    child.stderr.setEncoding('utf8').on('data', take);
    ended.then((code) => {
      clearTimeout(timer);
      reject(new Error(`vite exited (${code}):\n${printed}`));
    });
  });
}

module.exports = { buildBundles, startViteDev };
