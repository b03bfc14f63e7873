'use strict';
// docs/examples/http-server.js, run as a reader runs it: each route on small
// and large bodies, a body that is not UTF-8, and clients that go away
// mid-body or before their answer, after which the server still answers.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const test = require('node:test');

const bytes = require('../../lib/entry/bytes.js');
const { fixture } = require('./helpers/texts');

const EXAMPLE = path.join(__dirname, '..', '..', 'docs', 'examples', 'http-server.js');

function post(port, route, body, method = 'POST') {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: route, method, agent: false }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(parts) }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// A client that sends the head and `sent` bytes of a body of `length`, then
// goes away without reading an answer.
function leave(port, length, sent) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.write(`POST /compress HTTP/1.1\r\nHost: x\r\nContent-Length: ${length}\r\n\r\n`);
      socket.write(Buffer.alloc(sent, 'the end, and the rest. '), () => {
        socket.destroy();
        resolve();
      });
    });
    socket.on('error', resolve);
  });
}

test('the HTTP server example codes each kind of body, refuses bad ones and outlives clients that leave',
  { timeout: 120_000 }, async (t) => {
    const server = spawn(process.execPath, [EXAMPLE, '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    server.stderr.on('data', (d) => { stderr += d; });
    t.after(() => server.kill());
    const port = await new Promise((resolve, reject) => {
      server.stdout.once('data', (d) => resolve(Number(/127\.0\.0\.1:(\d+)/.exec(String(d))[1])));
      server.once('exit', (code) => reject(new Error(`the server exited ${code}: ${stderr}`)));
    });

    const prose = Buffer.from(fixture('prose.txt'));
    const large = Buffer.concat(Array.from({ length: Math.ceil((1 << 20) / prose.length) }, () => prose));
    for (const body of [Buffer.alloc(0), prose, large]) {
      const packed = await post(port, '/compress', body);
      assert.equal(packed.status, 200);
      assert.deepEqual(packed.body, bytes.compressBytes(body), `compress ${body.length} B`);
      const back = await post(port, '/decompress', packed.body);
      assert.equal(back.status, 200);
      assert.deepEqual(back.body, bytes.decompressBytes(packed.body), `decompress ${packed.body.length} B`);
    }

    for (const bad of [Buffer.from('the \xff end', 'latin1'), Buffer.concat([large, Buffer.from([0xe2, 0x9f])])]) {
      const refused = await post(port, '/compress', bad);
      assert.equal(refused.status, 400);
      assert.equal(refused.body.toString(), 'the body is not valid UTF-8\n');
    }
    assert.equal((await post(port, '/compress', null, 'GET')).status, 404);

    // Clients that go away mid-body, and after a whole body of 8 MB, many at
    // once so that calls wait for the pool when they are aborted.
    const leaving = [];
    for (let i = 0; i < 12; i++) leaving.push(leave(port, 8 << 20, 8 << 20), leave(port, 8 << 20, 1 << 20));
    await Promise.all(leaving);
    const after = await post(port, '/compress', large);
    assert.equal(after.status, 200);
    assert.deepEqual(after.body, bytes.compressBytes(large));
    assert.equal(server.exitCode, null, stderr);
    assert.equal(stderr, '');
  });
