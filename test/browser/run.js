#!/usr/bin/env node
'use strict';
// npm run test:browser: headless Chromium, driven over its DevTools pipe,
// loads glyph-codec/wasm on pages served from this checkout (127.0.0.1 only).
// A test page runs seeded cases and posts what it computed; then the example
// page (docs/examples/browser/) is typed into and what it shows is read back. Both
// must give the native add-on's results. The example page's screenshot is
// kept (build-browser/example-page.png, or the file GLYPH_CODEC_SCREENSHOT
// names) for the docs. Chromium comes from Debian (scripts/tools.sh chromium)
// or the CHROMIUM variable.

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
const SCREENSHOT = process.env.GLYPH_CODEC_SCREENSHOT
  ? path.resolve(process.env.GLYPH_CODEC_SCREENSHOT)
  : path.join(ROOT, 'build-browser', 'example-page.png');

// The only files the page may fetch.
const FILES = {
  '/': ['test/browser/page.html', 'text/html; charset=utf-8'],
  '/lib/entry/wasm.mjs': ['lib/entry/wasm.mjs', 'text/javascript'],
  '/lib/wasm-codec.mjs': ['lib/wasm-codec.mjs', 'text/javascript'],
  '/lib/errors.mjs': ['lib/errors.mjs', 'text/javascript'],
  '/lib/wasm-refusals.mjs': ['lib/wasm-refusals.mjs', 'text/javascript'],
  '/build-wasm/glyph_codec.wasm': [path.relative(ROOT, binaries.builtWasm()), 'application/wasm'],
  // The example page, as a user serves the package directory: the module
  // where the package ships it.
  '/docs/examples/browser/': ['docs/examples/browser/index.html', 'text/html; charset=utf-8'],
  '/prebuilds/wasm32/glyph_codec.wasm': [path.relative(ROOT, binaries.builtWasm()), 'application/wasm'],
};

// What is typed into the example page: prose and code with table words,
// glyphs to expand, a line break, and characters beyond ASCII.
const TYPED = [
  'The function returns the value with the interface of the database.',
  'if (x) {\n  return the implementation;\n}',
  '\u0192(x) \u27F2 end, and caf\u00E9 \u{1F642} with the theme',
];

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

// Chromium's DevTools protocol over --remote-debugging-pipe: it reads
// NUL-terminated JSON from fd 3 and writes to fd 4.
function devtools(browser) {
  const [, , , toBrowser, fromBrowser] = browser.stdio;
  const waiting = new Map();
  let nextId = 1;
  let buffer = '';
  fromBrowser.setEncoding('utf8');
  fromBrowser.on('data', (chunk) => {
    buffer += chunk;
    for (let end = buffer.indexOf('\0'); end >= 0; end = buffer.indexOf('\0')) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      const pending = waiting.get(message.id);
      if (!pending) continue;
      waiting.delete(message.id);
      if (message.error) pending.reject(new Error(`${pending.method}: ${message.error.message}`));
      else pending.resolve(message.result);
    }
  });
  return (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject, method });
    toBrowser.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
  });
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Types `text` into the focused field as a user would: a key press for each
// ASCII character (Enter for a line feed), text input for any other.
async function type(send, session, text) {
  for (const char of text) {
    if (char === '\n') {
      const enter = { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, text: '\r' };
      await send('Input.dispatchKeyEvent', { type: 'keyDown', ...enter }, session);
      await send('Input.dispatchKeyEvent', { type: 'keyUp', ...enter }, session);
    } else if (char >= ' ' && char <= '~') {
      await send('Input.dispatchKeyEvent', { type: 'keyDown', key: char, text: char }, session);
      await send('Input.dispatchKeyEvent', { type: 'keyUp', key: char }, session);
    } else {
      await send('Input.insertText', { text: char }, session);
    }
  }
}

async function evaluate(send, session, expression) {
  const { result, exceptionDetails } = await send('Runtime.evaluate',
    { expression, returnByValue: true, awaitPromise: true }, session);
  if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.text}`);
  return result.value;
}

// The example page: wait for its module, type each text over what is there,
// and read back what it shows.
async function checkExamplePage(send, session, url) {
  await send('Page.navigate', { url: `${url}docs/examples/browser/` }, session);
  let ready;
  for (let i = 0; i < 200 && !ready; i++) {
    await delay(50);
    ready = await evaluate(send, session, 'document.body && document.body.dataset.ready');
  }
  assert.equal(ready, 'true', await evaluate(send, session, "document.getElementById('status').textContent"));
  const READ = `(() => {
    const text = (id) => document.getElementById(id).textContent;
    return { typed: document.getElementById('input').value, compressed: text('compressed'),
      expanded: text('expanded'), ratio: text('ratio'), status: text('status'),
      bytes: ['typed', 'compressed', 'expanded'].map((n) => text(n + '-bytes')),
      tokens: ['typed', 'compressed', 'expanded'].map((n) => text(n + '-tokens')) };
  })()`;
  const shown = (typed) => {
    const compressed = native.compressText(typed);
    const expanded = native.decompressText(typed);
    const texts = [typed, compressed, expanded];
    return { typed, compressed, expanded, ratio: String(native.calculateCompressionRatio(typed, compressed)),
      status: `glyph-codec ${native.getCompressionInfo().version}, wasm-core backend`,
      bytes: texts.map((t) => String(Buffer.byteLength(t))),
      tokens: texts.map((t) => String(native.estimateTokens(t))) };
  };
  // What it shows on opening, before anything is typed.
  const opened = await evaluate(send, session, READ);
  const SELECT_ALL = "(() => { const input = document.getElementById('input'); input.focus(); input.select(); })()";
  assert.deepEqual(opened, shown(opened.typed), 'the example page as opened');
  for (const text of TYPED) {
    await evaluate(send, session, SELECT_ALL);
    await type(send, session, text);
    assert.deepEqual(await evaluate(send, session, READ), shown(text), JSON.stringify(text));
  }
  // The screenshot shows the first text.
  await evaluate(send, session, SELECT_ALL);
  await type(send, session, TYPED[0]);
  await evaluate(send, session, "document.getElementById('input').blur()");
  const { data } = await send('Page.captureScreenshot', { format: 'png' }, session);
  fs.mkdirSync(path.dirname(SCREENSHOT), { recursive: true });
  fs.writeFileSync(SCREENSHOT, Buffer.from(data, 'base64'));
}

function checkReport(report, texts) {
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
    '--remote-debugging-pipe', '--hide-scrollbars', `--user-data-dir=${profile}`];
  // Chromium refuses to start as root with its sandbox; users are not root.
  if (process.getuid?.() === 0) flags.push('--no-sandbox');
  // Its scratch files go into the profile too, which is removed afterwards.
  const browser = spawn(chromium, [...flags, 'about:blank'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], env: { ...process.env, TMPDIR: profile } });
  let log = '';
  browser.stderr.on('data', (chunk) => { log = (log + chunk).slice(-4000); });
  const exited = new Promise((resolve) => browser.once('exit', resolve));
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`not done within ${TIMEOUT_MS} ms\n${log}`)), TIMEOUT_MS);
  });
  const send = devtools(browser);
  const steps = (async () => {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    await send('Emulation.setDeviceMetricsOverride',
      { width: 720, height: 560, deviceScaleFactor: 1, mobile: false }, sessionId);
    await send('Page.navigate', { url }, sessionId);
    checkReport(await reported, texts);
    await checkExamplePage(send, sessionId, url);
  })();
  try {
    await Promise.race([steps, timeout,
      exited.then((code) => {
        throw new Error(`Chromium exited (${code}) before the checks were done\n${log}`);
      })]);
    process.stdout.write(`test/browser/run.js: ${texts.length} texts gave the native results, and ` +
                         `the example page showed them for ${TYPED.length} typed texts in ${chromium} ` +
                         `(screenshot: ${path.relative(process.cwd(), SCREENSHOT)})\n2 passed, 0 failed\n`);
  } finally {
    clearTimeout(timer);
    // Closed through the pipe, Chromium shuts its helpers down and lets go of
    // its profile; killed only if that does not end it soon.
    send('Browser.close').catch(() => {});
    const killer = setTimeout(() => browser.kill(), 5000);
    await exited;
    clearTimeout(killer);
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
