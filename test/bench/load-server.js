'use strict';
// One server of the load bench (test/bench/load.js), in a process of its
// own, on 127.0.0.1: `node --expose-gc load-server.js KIND`. It prints its
// port, then answers the bench over IPC: "reset" starts a new event-loop
// delay histogram, "delay" gives its p99 and max in ms, "rss" the resident
// memory after a full collection, in MiB.
//
// KIND: example (docs/examples/http-server.js as it is), passthrough (the
// body read whole and sent back: the cost of HTTP alone), sync (every body
// through compressBytes), async (every body through compressAsync), stream
// (the request piped through createCompressStream into the response),
// stream-pool (the same with every block sent to the thread pool).

const http = require('node:http');
const path = require('node:path');
const { monitorEventLoopDelay } = require('node:perf_hooks');
const { pipeline } = require('node:stream');

const bytes = require('../../lib/entry/bytes.js');
const { createCompressStream } = require('../../lib/entry/stream.js');
const { kPoolFrom } = require('../../lib/stream-counts.js');
const { createServer } = require(path.join(__dirname, '..', '..', 'docs', 'examples', 'http-server.js'));

function wholeBody(code) {
  return (req, res) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', async () => {
      try {
        const out = await code(Buffer.concat(parts));
        res.writeHead(200, { 'content-length': out.length });
        res.end(out);
      } catch (err) {
        res.writeHead(500);
        res.end(String(err.message));
      }
    });
  };
}

const HANDLERS = {
  passthrough: wholeBody((body) => body),
  sync: wholeBody(bytes.compressBytes),
  async: wholeBody(bytes.compressAsync),
  stream: (req, res) => {
    res.writeHead(200);
    pipeline(req, createCompressStream(), res, () => {});
  },
  'stream-pool': (req, res) => {
    res.writeHead(200);
    pipeline(req, createCompressStream({ [kPoolFrom]: 0 }), res, () => {});
  },
};

const kind = process.argv[2];
const server = kind === 'example' ? createServer() : http.createServer(HANDLERS[kind]);
if (!server) throw new Error(`no server kind ${kind}`);
// As many sockets as the bench opens, with no idle ones dropped mid-run.
server.maxRequestsPerSocket = 0;
server.keepAliveTimeout = 60_000;

let histogram = monitorEventLoopDelay({ resolution: 1 });
histogram.enable();

process.on('message', (message) => {
  if (message === 'reset') {
    histogram.disable();
    histogram = monitorEventLoopDelay({ resolution: 1 });
    histogram.enable();
    process.send({ reset: true });
  } else if (message === 'delay') {
    process.send({ p99: histogram.percentile(99) / 1e6, max: histogram.max / 1e6 });
  } else if (message === 'rss') {
    global.gc();
    // A later turn, once the buffers the collection found are given back.
    setTimeout(() => {
      global.gc();
      process.send({ rss: process.memoryUsage.rss() / 2 ** 20 });
    }, 200);
  }
});

// A bench that has gone leaves no server behind.
process.on('disconnect', () => process.exit(0));

server.listen(0, '127.0.0.1', () => process.send({ port: server.address().port }));
