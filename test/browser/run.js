#!/usr/bin/env node
'use strict';
// npm run test:browser: headless Chromium, driven over its DevTools pipe,
// loads glyph-codec/wasm on pages served on 127.0.0.1 only: a test page of
// this checkout's files as they are, then the same checks bundled by
// esbuild, Rollup, Vite and webpack in a fresh project (test/browser/bundles.js),
// each page on a server of its own. Each page runs the cases the server hands
// over, through the text functions, the byte functions and the WHATWG
// streams, and posts what it computed: the native add-on's results and the
// Node.js streams' bytes and errors. Then the example page
// (docs/examples/browser/) is typed into and what it shows is read back.
// The example page's screenshot is kept (build-browser/example-page.png, or
// the file GLYPH_CODEC_SCREENSHOT names) for the docs. Chromium comes from
// Debian (scripts/tools.sh chromium) or the CHROMIUM variable.

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const { Readable } = require('node:stream');
const { pipeline } = require('node:stream/promises');

const native = require('../..');
const nativeBytes = require('../../lib/entry/bytes.js');
const { createCompressStream, createDecompressStream } = require('../../lib/entry/stream.js');
const binaries = require('../../lib/binaries');
const { rng, randomText, splitRandomly, fixture } = require('../js/helpers/texts');
const { buildBundles, startViteDev } = require('./bundles');

const ROOT = binaries.ROOT;
const TIMEOUT_MS = 120_000;
const SCREENSHOT = process.env.GLYPH_CODEC_SCREENSHOT
  ? path.resolve(process.env.GLYPH_CODEC_SCREENSHOT)
  : path.join(ROOT, 'build-browser', 'example-page.png');

// The modules of lib/ that the browser entry imports, directly or not: the
// page may fetch these and no other.
function browserModules(entry = 'lib/entry/wasm-browser.mjs') {
  const found = new Set();
  const visit = (file) => {
    if (found.has(file)) return;
    found.add(file);
    const source = fs.readFileSync(path.join(ROOT, file), 'utf8');
    for (const [, from] of source.matchAll(/^(?:import|export)\b[^;]*?\bfrom '(\.\.?\/[^']+\.mjs)';/gm)) {
      visit(path.posix.join(path.posix.dirname(file), from));
    }
  };
  visit(entry);
  return [...found];
}

// The only files the page may fetch.
const FILES = {
  '/': ['test/browser/page.html', 'text/html; charset=utf-8'],
  '/test/browser/checks.mjs': ['test/browser/checks.mjs', 'text/javascript'],
  ...Object.fromEntries(browserModules().map((file) => [`/${file}`, [file, 'text/javascript']])),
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
function texts() {
  const pieces = ['the', 'and', 'with', 'function', 'implementation', 'database', 'theme', ' ',
    '  ', '.', ',', '(', ')', '\n\n\n', '\u27F2', '\u0192', '\u2295', '\u{1F642}', '\uD800', 'é',
    '\uFEFF'];
  const next = rng(20261221);
  const list = ['', 'x the y', '\uFEFFthe BOM stays', 'a  b\n\n\n\nc'];
  for (let i = 0; i < 300; i++) {
    let text = '';
    for (let n = Math.floor(next() * 30); n > 0; n--) text += pieces[Math.floor(next() * pieces.length)];
    list.push(text);
  }
  return list;
}

// Byte inputs beyond the texts' UTF-8: bytes that are not UTF-8 pass through.
const BYTES = [Buffer.from([0x61, 0xff, 0x20, 0x74, 0x68, 0x65, 0x20, 0x80]), Buffer.from('the \xe2\x9f', 'latin1')];

// Stream cases: texts and their compressed forms in random writes, as
// Uint8Arrays, ArrayBuffers and DataViews, at small block sizes, and the
// faults of the Node.js stream tests.
function streamCases() {
  const random = rng(4711);
  const inputs = [fixture('prose.txt'), fixture('code.txt'), Buffer.alloc(0)];
  for (let n = 0; n < 12; n++) inputs.push(Buffer.from(randomText(random, 60)));
  const cases = [];
  const as = [['Uint8Array'], ['Uint8Array', 'ArrayBuffer', 'DataView']];
  for (const bytes of inputs) {
    const packed = nativeBytes.compressBytes(bytes);
    for (const [kind, input] of [['compress', bytes], ['decompress', packed]]) {
      for (let round = 0; round < 2; round++) {
        cases.push({ kind, options: { chunkSize: 1 + Math.floor(random() * 64) }, as: as[round],
          pieces: splitRandomly(input, random, 1 + Math.floor(random() * 40)) });
      }
    }
  }
  const prefix = Buffer.from('the line\n'.repeat(50));
  for (const tail of [[0x61, 0x80, 0x62], [0x74, 0x20, 0xff], [0x61, 0xc0, 0xaf], [0x61, 0x62, 0xed, 0xa0, 0x80],
    [0xf4, 0x90, 0x80, 0x80], [0x61, 0xe2, 0x9f], [0x61, 0xe2, 0x9f, 0x20]]) {
    const bytes = Buffer.concat([prefix, Buffer.from(tail)]);
    for (const kind of ['compress', 'decompress']) {
      cases.push({ kind, options: {}, as: as[0], pieces: [bytes] },
        { kind, options: {}, as: as[1], pieces: splitRandomly(bytes, random, 7) });
    }
  }
  cases.push({ kind: 'compress', options: { chunkSize: 16, maxBuffer: 100 }, as: as[0],
    pieces: [Buffer.from('ab cd '.repeat(40))] });
  return cases;
}

const caught = (error) => ({ name: error.name, code: error.code, message: error.message, offset: error.offset });

// What the Node.js stream gives for a case, as the page reports it.
async function nodeStreamed({ kind, options, pieces }) {
  const stream = kind === 'compress' ? createCompressStream(options) : createDecompressStream(options);
  const out = [];
  stream.on('data', (d) => out.push(d));
  let error = null;
  await pipeline(Readable.from(pieces, { objectMode: false }), stream).catch((err) => { error = caught(err); });
  if (!error) return { out: Buffer.concat(out).toString('hex'), plain: true, error };
  // How much comes out before a fault depends on how the writes were taken
  // together: all that is fixed is that it begins the output of the good
  // bytes before the fault.
  const good = Buffer.concat(pieces).subarray(0, error.offset);
  const codec = kind === 'compress' ? nativeBytes.compressBytes : nativeBytes.decompressBytes;
  return { before: codec(good).toString('hex'), plain: true, error };
}

async function cases() {
  const list = texts();
  const streams = streamCases();
  const sent = { texts: list, bytes: BYTES.map((b) => b.toString('hex')),
    streams: streams.map((c) => ({ ...c, pieces: c.pieces.map((p) => p.toString('hex')) })) };
  const expected = {
    results: list.map((text) => {
      const compressed = native.compressText(text);
      return [compressed, native.decompressText(text), native.decompressText(compressed),
        native.estimateTokens(text), native.calculateCompressionRatio(text, compressed)];
    }),
    bytes: [...list.map((text) => Buffer.from(text)), ...BYTES].map((input) =>
      [nativeBytes.compressBytes(input).toString('hex'), nativeBytes.decompressBytes(input).toString('hex'), true]),
    streams: [],
  };
  for (const one of streams) expected.streams.push(await nodeStreamed(one));
  for (const [name, call] of [['refusal', () => native.compressText({ a: [1] })],
    ['bytesRefusal', () => nativeBytes.compressBytes('x')]]) {
    try {
      call();
    } catch (error) {
      expected[name] = { code: error.code, message: error.message };
    }
  }
  // As JSON carries them: no undefined properties.
  return { sent, expected: JSON.parse(JSON.stringify(expected)) };
}

function findChromium() {
  const candidates = [process.env.CHROMIUM, 'chromium', 'chromium-browser', 'google-chrome'];
  for (const name of candidates.filter(Boolean)) {
    const result = spawnSync(name, ['--version'], { encoding: 'utf8' });
    if (!result.error && result.status === 0) return { name, version: result.stdout.trim().split('\n')[0] };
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

// The example page's file field: files chosen as a user chooses them, each
// streamed through the page's WHATWG streams; what it offers for download
// must be the native byte functions' result, and a file that is not UTF-8
// must show the Node.js streams' error.
async function streamFiles(send, session, work) {
  const prose = fixture('prose.txt');
  const packed = nativeBytes.compressBytes(prose);
  const bad = Buffer.concat([prose.subarray(0, 300), Buffer.from([0xff]), prose.subarray(300)]);
  const files = [['bad.txt', bad, 'compress'], ['prose.txt.gc', packed, 'expand'], ['prose.txt', prose, 'compress']];
  const { root } = await send('DOM.getDocument', {}, session);
  const { nodeId } = await send('DOM.querySelector', { nodeId: root.nodeId, selector: '#file' }, session);
  for (const [name, bytes, direction] of files) {
    const file = path.join(work, name);
    fs.writeFileSync(file, bytes);
    await evaluate(send, session, `(() => { document.getElementById('file-result').textContent = '';
      document.getElementById('direction').value = ${JSON.stringify(direction)}; })()`);
    await send('DOM.setFileInputFiles', { files: [file], nodeId }, session);
    let shown = '';
    for (let i = 0; i < 200 && !/bytes,|offset/.test(shown); i++) {
      await delay(25);
      shown = await evaluate(send, session, "document.getElementById('file-result').textContent");
    }
    const expected = direction === 'compress' ? nativeBytes.compressBytes : nativeBytes.decompressBytes;
    if (name === 'bad.txt') {
      let error;
      await nodeStreamed({ kind: 'compress', options: {}, pieces: [bytes] }).then((r) => { error = r.error; });
      assert.equal(shown, `${name}: ${error.message}`);
      continue;
    }
    const out = expected(bytes);
    assert.match(shown, new RegExp(`^${name.replace(/\./g, '\\.')}: ${bytes.length} bytes \u2192 ${out.length} bytes, `));
    const offered = await evaluate(send, session, `fetch(document.querySelector('#file-result a').href)
      .then((r) => r.arrayBuffer()).then((b) => Array.from(new Uint8Array(b), (x) => x.toString(16).padStart(2, '0')).join(''))`);
    assert.equal(offered, out.toString('hex'), name);
  }
}

// The example page: wait for its module, type each text over what is there,
// and read back what it shows.
async function checkExamplePage(send, session, url, work) {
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
  await streamFiles(send, session, work);
  // The screenshot shows the first text.
  await evaluate(send, session, SELECT_ALL);
  await type(send, session, TYPED[0]);
  await evaluate(send, session, "document.getElementById('input').blur()");
  const { data } = await send('Page.captureScreenshot', { format: 'png' }, session);
  fs.mkdirSync(path.dirname(SCREENSHOT), { recursive: true });
  fs.writeFileSync(SCREENSHOT, Buffer.from(data, 'base64'));
}

// One page's report against the native results; `passesUrl` for the pages
// whose bundler leaves the module behind: their default load must fail
// with the error that says what to do.
function checkReport(name, report, { sent, expected }, passesUrl) {
  assert.equal(report.failed, undefined, `${name}: ${report.failed}`);
  assert.deepEqual(report.info, { ...native.getCompressionInfo(), backend: 'wasm-core' }, name);
  for (let i = 0; i < sent.texts.length; i++) {
    assert.deepEqual(report.results[i], expected.results[i], `${name}: ${JSON.stringify(sent.texts[i])}`);
  }
  assert.deepEqual(report.bytes, expected.bytes, `${name}: the byte functions`);
  for (let i = 0; i < sent.streams.length; i++) {
    const label = `${name}: stream case ${i} (${sent.streams[i].kind}, ${sent.streams[i].pieces.length} writes)`;
    const { before, ...rest } = expected.streams[i];
    if (before === undefined) {
      assert.deepEqual(report.streams[i], rest, label);
    } else {
      const { out, ...got } = report.streams[i];
      assert.deepEqual(got, rest, label);
      assert.ok(before.startsWith(out), `${label}: ${out} does not begin ${before}`);
    }
  }
  assert.deepEqual(report.refusal, expected.refusal, name);
  assert.deepEqual(report.bytesRefusal, expected.bytesRefusal, name);
  if (passesUrl) assert.equal(report.defaultLoad?.code, 'ERR_GLYPH_CODEC_WASM_NOT_FOUND', `${name}: ${JSON.stringify(report.defaultLoad)}`);
  else assert.equal(report.defaultLoad, null, name);
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.wasm': 'application/wasm' };

// A server on 127.0.0.1 for one page: GET /cases, POST /report (which
// resolves `reported`), and the files that `lookup(url)` gives as
// [path, content type], or null.
async function serve(cases, lookup) {
  let resolveReport;
  const reported = new Promise((resolve) => { resolveReport = resolve; });
  const server = http.createServer((request, response) => {
    if (request.method === 'POST' && request.url === '/report') {
      let body = '';
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => {
        response.setHeader('access-control-allow-origin', '*');
        response.end();
        resolveReport(JSON.parse(body));
      });
      return;
    }
    if (request.url === '/cases') {
      response.setHeader('content-type', 'application/json');
      // Vite's dev server is another origin.
      response.setHeader('access-control-allow-origin', '*');
      response.end(JSON.stringify(cases.sent));
      return;
    }
    const file = request.method === 'GET' ? lookup(request.url) : null;
    if (!file) {
      response.statusCode = 404;
      response.end();
      return;
    }
    response.setHeader('content-type', file[1]);
    response.end(fs.readFileSync(file[0]));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, reported, url: `http://127.0.0.1:${server.address().port}/` };
}

// The files of a bundle's folder, by URL path.
function bundleFiles(dir) {
  return (url) => {
    const name = decodeURIComponent(new URL(url, 'http://x').pathname).slice(1) || 'index.html';
    const file = path.join(dir, name);
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) return null;
    return [file, TYPES[path.extname(file)] ?? 'application/octet-stream'];
  };
}

let passed = 0;

async function main() {
  const found = findChromium();
  if (!found) throw new Error('Chromium was not found: run `bash scripts/tools.sh chromium` or set CHROMIUM');
  const chromium = found.name;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-bundles-'));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'glyph-codec-chromium-'));
  const servers = [];
  let browser = null;
  let dev = null;
  let exited = null;
  let send = null;
  let timer;
  try {
    const bundles = await buildBundles(work);
    for (const bundle of bundles) {
      process.stdout.write(`${bundle.name}: ${bundle.command} made ${bundle.files.join(', ')}\n` +
        `${bundle.printed.replace(/^/gm, '  | ')}\n`);
    }
    const all = await cases();
    const main = await serve(all, (url) => (FILES[url] ? [path.join(ROOT, FILES[url][0]), FILES[url][1]] : null));
    servers.push(main);
    const pages = [{ name: 'the unbundled page', server: main, passesUrl: false }];
    for (const bundle of bundles) {
      const server = await serve(all, bundleFiles(bundle.dir));
      servers.push(server);
      pages.push({ name: `the ${bundle.name} bundle`, server, passesUrl: bundle.passesUrl });
    }
    // The app as `vite` serves it while it is written, from the same project.
    dev = await startViteDev(bundles.home);
    const devReports = await serve(all, () => null);
    servers.push(devReports);
    pages.push({ name: 'Vite\'s dev server', server: devReports, passesUrl: false,
      url: `${dev.url}?server=${encodeURIComponent(devReports.url)}` });

    const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--remote-debugging-pipe', '--hide-scrollbars', `--user-data-dir=${profile}`];
    // Chromium refuses to start as root with its sandbox; users are not root.
    if (process.getuid?.() === 0) flags.push('--no-sandbox');
    // Its scratch files go into the profile too, which is removed afterwards.
    browser = spawn(chromium, [...flags, 'about:blank'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], env: { ...process.env, TMPDIR: profile } });
    let log = '';
    browser.stderr.on('data', (chunk) => { log = (log + chunk).slice(-4000); });
    exited = new Promise((resolve) => browser.once('exit', resolve));
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`not done within ${TIMEOUT_MS} ms\n${log}`)), TIMEOUT_MS);
    });
    send = devtools(browser);
    const steps = (async () => {
      const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
      const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
      await send('Emulation.setDeviceMetricsOverride',
        { width: 720, height: 640, deviceScaleFactor: 1, mobile: false }, sessionId);
      for (const { name, server, passesUrl, url } of pages) {
        await send('Page.navigate', { url: url ?? server.url }, sessionId);
        const report = await server.reported;
        checkReport(name, report, all, passesUrl);
        server.reportedLoad = report.defaultLoad?.message;
        passed++;
        process.stdout.write(`ok: ${name} gave the native results for ${all.sent.texts.length} texts and ` +
          `${all.expected.bytes.length} byte inputs, and the Node.js streams' for ${all.sent.streams.length} ` +
          `stream cases${passesUrl ? ` (init() with no URL said: ${server.reportedLoad})` : ''}\n`);
      }
      await checkExamplePage(send, sessionId, main.url, work);
      passed++;
      process.stdout.write(`ok: the example page showed them for ${TYPED.length} typed texts, and streamed 3 files ` +
        `(screenshot: ${path.relative(process.cwd(), SCREENSHOT)})\n`);
    })();
    await Promise.race([steps, timeout,
      exited.then((code) => {
        throw new Error(`Chromium exited (${code}) before the checks were done\n${log}`);
      })]);
    process.stdout.write(`test/browser/run.js: in ${found.version}\n${passed} passed, 0 failed\n`);
  } finally {
    clearTimeout(timer);
    if (browser) {
      // Closed through the pipe, Chromium shuts its helpers down and lets go
      // of its profile; killed only if that does not end it soon.
      send('Browser.close').catch(() => {});
      const killer = setTimeout(() => browser.kill(), 5000);
      await exited;
      clearTimeout(killer);
    }
    for (const { server } of servers) server.close();
    if (dev) await dev.stop();
    // Chromium's helper processes may still be writing its profile a moment;
    // if they outlast the retries, the verdict stands and only the scratch
    // profile is left behind.
    for (const dir of [profile, work]) {
      try {
        fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch (error) {
        process.stderr.write(`test/browser/run.js: could not remove ${dir}: ${error.message}\n`);
      }
    }
  }
}

main().catch((error) => {
  process.stderr.write(`test/browser/run.js: ${error.stack || error}\n${passed} passed, 1 failed\n`);
  process.exit(1);
});
