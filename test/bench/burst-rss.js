'use strict';
// Memory after bursts of async calls, as a server under load meets them:
// two bursts of 1,000 concurrent compressAsync calls on 1 MB bodies (each
// its own Buffer, or string), then a collection, then the resident memory,
// against a passthrough that only copies each body in a later turn. Each
// road runs in a child process of its own, so that its RSS is its own. Then
// the same through HTTP on 127.0.0.1: a server that answers each upload with
// compressAsync of its body, against one that echoes it, each driven by
// 1,000 concurrent uploads of 1 MB from this process, twice.
//
// Alone: node test/bench/burst-rss.js; one road in this process:
// node --expose-gc test/bench/burst-rss.js --road bytes|string|passthrough;
// a server: node --expose-gc test/bench/burst-rss.js --server codec|echo.
const { execFileSync, fork } = require('node:child_process');
const http = require('node:http');

const CALLS = 1000;
const BURSTS = 2;
const BODY = 1 << 20;
const TARGET_MB = 256;  // above the passthrough's, after the bursts

const fmt = (x) => x.toFixed(0);
const MiB = 2 ** 20;

// Resident memory from /proc, which, unlike process.memoryUsage().rss on
// some versions, is read at once.
function rss() {
  try {
    const status = require('node:fs').readFileSync('/proc/self/status', 'utf8');
    return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) * 1024;
  } catch {
    return process.memoryUsage().rss;
  }
}

async function burst(road, body) {
  const { compressAsync } = require('../../lib/entry/bytes.js');
  const calls = [];
  for (let i = 0; i < CALLS; ++i) {
    // A body of its own, as each request has.
    const input = road === 'string' ? body.toString('latin1', 0, BODY - (i & 7)) : Buffer.from(body);
    calls.push(road === 'passthrough'
      ? new Promise((resolve) => setImmediate(() => resolve(Buffer.from(input))))
      : compressAsync(input));
  }
  await Promise.all(calls);
}

async function measureRoad(road) {
  const { licenceProse } = require('../corpora');
  const prose = licenceProse(BODY);
  const body = Buffer.alloc(BODY, prose.toString('latin1').replace(/[^\x20-\x7e\n]/g, ''), 'latin1');
  const after = [];
  for (let b = 0; b < BURSTS; ++b) {
    await burst(road, body);
    // Finalizers of handed-over Buffers run in a later turn after the
    // collection that finds them unused; collect again once they have.
    global.gc();
    await new Promise((resolve) => setTimeout(resolve, 100));
    global.gc();
    await new Promise((resolve) => setTimeout(resolve, 100));
    after.push(rss());
  }
  return { after, peak: process.resourceUsage().maxRSS * 1024 };
}

// A server (in its own process) that answers POST / with compressAsync of
// the body, or the body itself, and GET /rss with its resident memory after
// two collections.
function serve(mode) {
  const { compressAsync } = require('../../lib/entry/bytes.js');
  const collect = () => new Promise((resolve) => {
    global.gc();
    setTimeout(() => { global.gc(); setTimeout(resolve, 100); }, 100);
  });
  const server = http.createServer((req, res) => {
    if (req.url === '/rss') {
      collect().then(() => res.end(String(rss())));
      return;
    }
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const body = Buffer.concat(chunks);
      res.end(mode === 'codec' ? await compressAsync(body) : body);
    });
  });
  server.listen(0, '127.0.0.1', () => process.send(server.address().port));
}

async function httpRoad(mode, body) {
  const child = fork(__filename, ['--server', mode], { execArgv: ['--expose-gc'], stdio: 'ignore' });
  try {
    const port = await new Promise((resolve, reject) => {
      child.once('message', resolve);
      child.once('exit', () => reject(new Error(`the ${mode} server ended`)));
    });
    const agent = new http.Agent({ maxSockets: Infinity });
    const ask = (method, path, payload) => new Promise((resolve, reject) => {
      const req = http.request({ host: '127.0.0.1', port, method, path, agent }, (res) => {
        const parts = [];
        res.on('data', (c) => parts.push(c));
        res.on('end', () => resolve(Buffer.concat(parts)));
      });
      req.on('error', reject);
      req.end(payload);
    });
    const after = [];
    for (let b = 0; b < BURSTS; ++b) {
      await Promise.all(Array.from({ length: CALLS }, () => ask('POST', '/', body)));
      after.push(Number(String(await ask('GET', '/rss'))));
    }
    agent.destroy();
    return { after };
  } finally {
    child.kill();
  }
}

function runRoad(road) {
  return JSON.parse(execFileSync(process.execPath, ['--expose-gc', __filename, '--road', road],
    { encoding: 'utf8', maxBuffer: 1 << 20 }));
}

async function benchBurstRss({ goal, extra }) {
  const base = runRoad('passthrough');
  const parts = [`passthrough ${base.after.map((r) => fmt(r / MiB)).join(' then ')} MiB`];
  for (const road of ['bytes', 'string']) {
    const m = runRoad(road);
    const over = (m.after[m.after.length - 1] - base.after[base.after.length - 1]) / MiB;
    parts.push(`compressAsync of ${road === 'bytes' ? 'Buffers' : 'strings'} ` +
      `${m.after.map((r) => fmt(r / MiB)).join(' then ')} MiB (${fmt(over)} over, peak ${fmt(m.peak / MiB)})`);
    goal(`RSS after ${BURSTS} bursts of ${CALLS} 1 MB compressAsync (${road}) <= passthrough + ${TARGET_MB} MiB`,
      over <= TARGET_MB, fmt(over), 'burst rss');
  }
  extra.push(`RSS after each of ${BURSTS} bursts of ${CALLS} concurrent 1 MB calls and a collection: ` +
    `${parts.join('; ')}`);
  const { licenceProse } = require('../corpora');
  const body = Buffer.alloc(BODY, licenceProse(BODY).toString('latin1').replace(/[^\x20-\x7e\n]/g, ''), 'latin1');
  const echo = await httpRoad('echo', body);
  const codec = await httpRoad('codec', body);
  const over = (codec.after[codec.after.length - 1] - echo.after[echo.after.length - 1]) / MiB;
  extra.push(`an HTTP server's RSS after each of ${BURSTS} bursts of ${CALLS} concurrent 1 MB uploads ` +
    `and a collection: echo ${echo.after.map((r) => fmt(r / MiB)).join(' then ')} MiB; compressAsync of each ` +
    `body ${codec.after.map((r) => fmt(r / MiB)).join(' then ')} MiB (${fmt(over)} over)`);
  goal(`an HTTP server's RSS after ${BURSTS} bursts of ${CALLS} 1 MB compressAsync <= echo + ${TARGET_MB} MiB`,
    over <= TARGET_MB, fmt(over), 'burst rss');
}

module.exports = { benchBurstRss };

if (require.main === module) {
  const argv = process.argv.slice(2);
  const at = argv.indexOf('--road');
  if (argv[0] === '--server') {
    serve(argv[1]);
  } else if (at >= 0) {
    measureRoad(argv[at + 1]).then((m) => process.stdout.write(JSON.stringify(m)));
  } else {
    const extra = [];
    const goals = [];
    benchBurstRss({
      goal: (name, ok, detail) => goals.push(`${ok ? 'met' : 'missed'}: ${name} (${detail})`),
      extra,
    }).then(() => {
      for (const e of [...extra, ...goals]) console.log(e);
    });
  }
}
