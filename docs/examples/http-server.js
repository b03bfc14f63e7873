#!/usr/bin/env node
'use strict';
// An HTTP server that compresses or expands the body of each request:
//
//   node docs/examples/http-server.js [port]        (default 8080; 0 for any free port)
//   curl --data-binary @docs/examples/sample.txt http://127.0.0.1:8080/compress
//   curl --data-binary @compressed.txt http://127.0.0.1:8080/decompress
//
// It codes the body as bytes, never as a string: turning an HTTP body into a
// string and back costs more than the codec itself. Small bodies are coded at
// once; larger ones go to the libuv thread pool with compressAsync /
// decompressAsync, so that the event loop goes on serving other clients
// meanwhile. A body that is not UTF-8 gets a 400 with one line, one too large
// a 413; a call for a client that has gone away is aborted.

const http = require('node:http');
const { isUtf8 } = require('node:buffer');
const { compressBytes, decompressBytes, compressAsync, decompressAsync } = require('glyph-codec/bytes');

// Below this a trip to the thread pool costs more than the work: such a body
// is coded on the event loop (see docs/bytes.md, "Which road for which size").
const SYNC_BELOW = 64 * 1024;
const MAX_BODY = 64 * 1024 * 1024;

const ROUTES = {
  '/compress': { sync: compressBytes, async: compressAsync },
  '/decompress': { sync: decompressBytes, async: decompressAsync },
};

function reply(res, status, line) {
  if (res.headersSent || res.destroyed) return;
  res.writeHead(status, { 'content-type': 'text/plain; charset=utf-8', connection: 'close' });
  res.end(`${line}\n`);
}

// The whole body as one Buffer, or null once it passed MAX_BODY (then the
// rest is read and dropped, so that the 413 reaches the client).
function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size <= MAX_BODY) parts.push(chunk);
    });
    req.on('end', () => resolve(size > MAX_BODY ? null : Buffer.concat(parts, size)));
    req.on('error', reject);
  });
}

async function handle(req, res) {
  const route = ROUTES[req.url];
  if (!route || req.method !== 'POST') {
    reply(res, 404, 'POST the text to /compress or /decompress');
    return;
  }
  // Aborted when the client goes away before its answer is sent: a call
  // still queued for the pool is dropped.
  const gone = new AbortController();
  res.on('close', () => {
    if (!res.writableFinished) gone.abort();
  });
  const body = await readBody(req);
  if (body === null) {
    reply(res, 413, `the body is larger than ${MAX_BODY} bytes`);
    return;
  }
  if (!isUtf8(body)) {
    reply(res, 400, 'the body is not valid UTF-8');
    return;
  }
  const out = body.length < SYNC_BELOW ? route.sync(body) : await route.async(body, { signal: gone.signal });
  if (gone.signal.aborted) return;
  res.writeHead(200, { 'content-type': 'text/plain; charset=utf-8', 'content-length': out.length });
  res.end(out);
}

function createServer() {
  return http.createServer((req, res) => {
    handle(req, res).catch((err) => {
      // An aborted call, or a client that left mid-body: no one to answer.
      if (err.name === 'AbortError' || req.destroyed) return;
      reply(res, 500, `could not code the body: ${err.message}`);
    });
  });
}

module.exports = { createServer };

if (require.main === module) {
  const port = process.argv[2] === undefined ? 8080 : Number(process.argv[2]);
  const server = createServer().listen(port, '127.0.0.1', () => {
    console.log(`listening on http://127.0.0.1:${server.address().port}/`);
  });
}
