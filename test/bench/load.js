'use strict';
// npm run bench:load (and the end of a full npm run bench): HTTP servers on
// 127.0.0.1 under a bounded load. Each server runs in a process of its own
// (test/bench/load-server.js): the example of docs/examples/http-server.js, a
// passthrough server that sends each body back (what HTTP costs alone), and
// the other roads a server could take: compressBytes on every body,
// compressAsync on every body, and a compression stream piped from the
// request into the response, as it is and with every block on the thread
// pool. This process is the client: a fixed number of
// keep-alive connections, each sending the next request when its answer is
// in, for a fixed time, with bodies of licence text. For each server and body
// size it reports requests/s (and over the passthrough server's), the p99
// latency, and the server's event-loop delay (p99 and longest); then the
// resident memory of the example and the passthrough server after two bursts
// of 1,000 concurrent 1 MB requests and a collection. A full run writes its
// rows into docs/performance.md and the road comparison into docs/bytes.md;
// --quick (shorter runs) writes nothing.

const { fork } = require('node:child_process');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const { licenceProse } = require('../corpora');
const figures = require('../../scripts/figures');

const QUICK = process.argv.includes('--quick');
const SECONDS = QUICK ? 1 : 4;
const WARM_UP_MS = QUICK ? 200 : 500;
const SIZES = [['4 KB', 4000], ['64 KB', 64000], ['256 KB', 256000], ['1 MB', 1000000]];
const ONLY = process.argv.indexOf('--only');
// --only KIND,KIND runs those servers alone (with the passthrough one, which
// the others are measured against), and writes nothing.
const KINDS = ['passthrough', 'example', 'sync', 'async', 'stream', 'stream-pool']
  .filter((kind) => ONLY < 0 || kind === 'passthrough' || (process.argv[ONLY + 1] ?? '').split(',').includes(kind));
const CONNECTIONS = 10;
// The case where the stream's blocks, all under 64 KiB, run on the event loop.
const MANY = { size: '64 KB', connections: 500 };
const BURST = { size: 1000000, requests: 1000, rounds: 2, kinds: ['passthrough', 'example'] };

// A body of `size` bytes of licence text, cut at a character boundary.
function body(size) {
  const text = licenceProse(size + 4);
  let end = size;
  while (end > 0 && (text[end] & 0xc0) === 0x80) end--;
  return text.subarray(0, end);
}

function startServer(kind) {
  const child = fork(path.join(__dirname, 'load-server.js'), [kind],
    { execArgv: ['--expose-gc'], stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  const ask = (message) => new Promise((resolve) => {
    child.once('message', resolve);
    child.send(message);
  });
  return new Promise((resolve, reject) => {
    child.once('message', ({ port }) => resolve({ kind, port, ask, stop: () => child.kill() }));
    child.once('exit', (code) => reject(new Error(`the ${kind} server exited ${code}`)));
  });
}

function request(agent, port, data) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: '/compress', method: 'POST', agent,
      headers: { 'content-length': data.length } }, (res) => {
      let length = 0;
      res.on('data', (d) => { length += d.length; });
      res.on('end', () => (res.statusCode === 200 ? resolve(length)
        : reject(new Error(`status ${res.statusCode}`))));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(data);
  });
}

// `connections` clients in a loop for `ms`: requests/s and latencies.
async function drive(server, data, connections, ms) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: connections });
  const latencies = [];
  const until = Date.now() + ms;
  const client = async () => {
    while (Date.now() < until) {
      const t0 = process.hrtime.bigint();
      await request(agent, server.port, data);
      latencies.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
  };
  const t0 = process.hrtime.bigint();
  await Promise.all(Array.from({ length: connections }, client));
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  agent.destroy();
  latencies.sort((a, b) => a - b);
  return { perSecond: latencies.length / seconds, p99: latencies[Math.floor(latencies.length * 0.99)] ?? 0 };
}

async function measure(server, data, connections) {
  await drive(server, data, connections, WARM_UP_MS);
  await server.ask('reset');
  const load = await drive(server, data, connections, SECONDS * 1000);
  const delay = await server.ask('delay');
  return { ...load, delayP99: delay.p99, delayMax: delay.max };
}

// `requests` at once, each on a connection of its own, `rounds` times; then
// the server's RSS after a collection.
async function bursts(server) {
  const data = body(BURST.size);
  for (let round = 0; round < BURST.rounds; round++) {
    const agent = new http.Agent({ keepAlive: false, maxSockets: Infinity });
    await Promise.all(Array.from({ length: BURST.requests }, () => request(agent, server.port, data)));
    agent.destroy();
  }
  return (await server.ask('rss')).rss;
}

const fmt = (v, digits = 1) => v.toFixed(digits);

async function main() {
  const startedAt = new Date();
  const loadAtStart = os.loadavg()[0];
  const rows = [];
  const passthrough = {};
  const cases = [...SIZES.map(([name, size]) => [name, size, CONNECTIONS]),
    [MANY.size, SIZES.find(([name]) => name === MANY.size)[1], MANY.connections]];
  for (const kind of KINDS) {
    const server = await startServer(kind);
    try {
      for (const [name, size, connections] of cases) {
        const m = await measure(server, body(size), connections);
        const key = `${name} ${connections}`;
        if (kind === 'passthrough') passthrough[key] = m.perSecond;
        rows.push({ kind, body: name, connections, ...m, vsPassthrough: m.perSecond / passthrough[key] });
        console.log(`${kind.padEnd(11)} ${name.padEnd(5)} x ${String(connections).padStart(3)}: ` +
          `${fmt(m.perSecond, 0)} req/s (${fmt(m.perSecond / passthrough[key], 2)}x passthrough), ` +
          `p99 ${fmt(m.p99)} ms, event loop p99 ${fmt(m.delayP99)} ms, max ${fmt(m.delayMax)} ms`);
      }
    } finally {
      server.stop();
    }
  }
  const rss = {};
  for (const kind of BURST.kinds.filter((k) => KINDS.includes(k) && ONLY < 0)) {
    const server = await startServer(kind);
    try {
      const before = (await server.ask('rss')).rss;
      rss[kind] = { before, after: await bursts(server) };
      console.log(`${kind}: RSS ${fmt(before, 0)} MiB at the start, ${fmt(rss[kind].after, 0)} MiB after ` +
        `${BURST.rounds} bursts of ${BURST.requests} concurrent 1 MB requests and a collection`);
    } finally {
      server.stop();
    }
  }
  if (QUICK || ONLY >= 0) return;
  figures.record('load', {
    date: `${startedAt.getUTCDate()} ${startedAt.toLocaleString('en-GB', { month: 'long', timeZone: 'UTC' })} ` +
      `${startedAt.getUTCFullYear()}, ${startedAt.toISOString().slice(11, 16)} UTC`,
    node: process.versions.node, cores: os.availableParallelism(),
    pool: Number(process.env.UV_THREADPOOL_SIZE || 4),
    load: [loadAtStart, os.loadavg()[0]].map((l) => l.toFixed(1)),
    seconds: SECONDS, rows, bursts: { ...BURST, rss },
  });
  console.log('figures written to docs/performance.md and docs/bytes.md');
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
