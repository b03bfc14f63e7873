'use strict';
// Memory after bursts of async calls, as a server under load meets them:
// two bursts of 1,000 concurrent compressAsync calls on 1 MB bodies (each
// its own Buffer, or string), then a collection, then the resident memory,
// against a passthrough that only copies each body in a later turn. Each
// road runs in a child process of its own, so that its RSS is its own.
//
// Alone: node test/bench/burst-rss.js [--quick]; one road in this process:
// node --expose-gc test/bench/burst-rss.js --road bytes|string|passthrough.
const { execFileSync } = require('node:child_process');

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
}

module.exports = { benchBurstRss };

if (require.main === module) {
  const argv = process.argv.slice(2);
  const at = argv.indexOf('--road');
  if (at >= 0) {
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
