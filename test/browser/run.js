#!/usr/bin/env node
'use strict';
// npm run test:browser: headless Chromium loads glyph-codec/wasm on a page
// served from this checkout (127.0.0.1 only) and posts what it computed; the
// results must be those of the native add-on. Chromium comes from Debian
// (scripts/tools.sh chromium) or the CHROMIUM variable.

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const native = require('../..');
const binaries = require('../../lib/binaries');
const { rng } = require('../js/helpers/texts');

const ROOT = binaries.ROOT;
const TIMEOUT_MS = 120_000;

// The only files the page may fetch.
const FILES = {
  '/': ['test/browser/page.html', 'text/html; charset=utf-8'],
  '/lib/entry/wasm.mjs': ['lib/entry/wasm.mjs', 'text/javascript'],
  '/lib/wasm-codec.mjs': ['lib/wasm-codec.mjs', 'text/javascript'],
  '/lib/errors.mjs': ['lib/errors.mjs', 'text/javascript'],
  '/lib/wasm-refusals.mjs': ['lib/wasm-refusals.mjs', 'text/javascript'],
  '/build-wasm/glyph_codec.wasm': [path.relative(ROOT, binaries.builtWasm()), 'application/wasm'],
};

// Seeded texts of table words, punctuation, spaces, line feeds and wider
// characters (lone surrogates included), and a few fixed ones.
function cases() {
  const pieces = ['the', 'and', 'with', 'function', 'implementation', 'database', 'theme', ' ',
    '  ', '.', ',', '(', ')', '\n\n\n', '\u27F2', '\u0192', '\u2295', '\u{1F642}', '\uD800', 'é',
    '\uFEFF'];
  const next = rng(20261221);
  const texts = ['', 'x the y', '\uFEFFthe BOM stays', 'a  b\n\n\n\nc'];
  for (let i = 0; i < 300; i++) {
    let text = '';
    for (let n = Math.floor(next() * 30); n > 0; n--) text += pieces[Math.floor(next() * pieces.length)];
    texts.push(text);
  }
  return texts;
}

function findChromium() {
  const candidates = [process.env.CHROMIUM, 'chromium', 'chromium-browser', 'google-chrome'];
  for (const name of candidates.filter(Boolean)) {
    const result = spawnSync(name, ['--version'], { encoding: 'utf8' });
    if (!result.error && result.status === 0) return name;
  }
  return null;
}

async function main() {
  const chromium = findChromium();
  if (!chromium) throw new Error('Chromium was not found: run `bash scripts/tools.sh chromium` or set CHROMIUM');
  const texts = cases();
  let resolveReport;
  const reported = new Promise((resolve) => { resolveReport = resolve; });
  const server = http.createServer((request, response) => {
    if (request.method === 'POST' && request.url === '/report') {
      let body = '';
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => { response.end(); resolveReport(JSON.parse(body)); });
      return;
    }
    if (request.url === '/cases') {
      response.setHeader('content-type', 'application/json');
      response.end(JSON.stringify(texts));
      return;
    }
    const file = FILES[request.url];
    if (request.method !== 'GET' || !file) {
      response.statusCode = 404;
      response.end();
      return;
    }
    response.setHeader('content-type', file[1]);
    response.end(fs.readFileSync(path.join(ROOT, file[0])));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-chromium-'));
  const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`];
  // Chromium refuses to start as root with its sandbox; users are not root.
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  const browser = spawn(chromium, [...flags, url], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  browser.stderr.on('data', (chunk) => { log = (log + chunk).slice(-4000); });
  const exited = new Promise((resolve) => browser.once('exit', resolve));
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no report within ${TIMEOUT_MS} ms\n${log}`)), TIMEOUT_MS);
  });
  try {
    const report = await Promise.race([reported, timeout,
      exited.then((code) => { throw new Error(`Chromium exited (${code}) before reporting\n${log}`); })]);
    assert.equal(report.failed, undefined, report.failed);
    assert.deepEqual(report.info, { ...native.getCompressionInfo(), backend: 'wasm-core' });
    const expected = texts.map((text) => {
      const compressed = native.compressText(text);
      return [compressed, native.decompressText(text), native.decompressText(compressed),
        native.estimateTokens(text), native.calculateCompressionRatio(text, compressed)];
    });
    for (let i = 0; i < texts.length; i++) {
      assert.deepEqual(report.results[i], expected[i], JSON.stringify(texts[i]));
    }
    let refusal;
    try {
      native.compressText({ a: [1] });
    } catch (error) {
      refusal = { code: error.code, message: error.message };
    }
    assert.deepEqual(report.refusal, refusal);
    process.stdout.write(`test/browser/run.js: ${texts.length} texts gave the native results ` +
                         `in ${chromium}\n1 passed, 0 failed\n`);
  } finally {
    clearTimeout(timer);
    browser.kill();
    await exited;
    server.close();
    // Chromium's helper processes may still be writing its profile a moment;
    // if they outlast the retries, the verdict stands and only the scratch
    // profile is left behind.
    try {
      fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (error) {
      process.stderr.write(`test/browser/run.js: could not remove ${profile}: ${error.message}\n`);
    }
  }
}

main().catch((error) => {
  process.stderr.write(`test/browser/run.js: ${error.stack || error}\n0 passed, 1 failed\n`);
  process.exit(1);
});
