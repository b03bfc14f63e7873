'use strict';
// One status line on a terminal, rewritten in place, for jobs that take more
// than a moment. Silent when the stream is not a terminal.

const DELAY_MS = 1000;
const INTERVAL_MS = 200;

function formatBytes(n) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let u = 0;
  while (n >= 1000 && u < units.length - 1) { n /= 1000; u++; }
  return u === 0 ? `${n} B` : `${n.toFixed(1)} ${units[u]}`;
}

class Progress {
  // stream: where to draw (process.stderr); total: input size if known;
  // now: clock in milliseconds, replaceable for tests.
  constructor({ stream, enabled = true, total = 0, label = '', now = () => Date.now() }) {
    this.stream = stream;
    this.enabled = enabled && Boolean(stream && stream.isTTY);
    this.total = total;
    this.label = label;
    this.now = now;
    this.start = now();
    this.lastDraw = 0;
    this.drawn = false;
  }

  // bytesIn: read so far; bytesOut: the output of the first bytesDone of
  // them (blocks still being coded have none yet), which gives the ratio.
  update(bytesIn, bytesOut, bytesDone = bytesIn) {
    if (!this.enabled) return;
    const t = this.now();
    if (t - this.start < DELAY_MS || t - this.lastDraw < INTERVAL_MS) return;
    this.lastDraw = t;
    this.drawn = true;
    const seconds = (t - this.start) / 1000;
    let line = `${this.label}${formatBytes(bytesIn)}`;
    if (this.total > 0) line += ` of ${formatBytes(this.total)} (${Math.floor((100 * bytesIn) / this.total)}%)`;
    line += `, ${formatBytes(Math.round(bytesIn / seconds))}/s`;
    if (bytesDone > 0 && bytesOut !== null) line += `, ratio ${((1 - bytesOut / bytesDone) * 100).toFixed(1)}%`;
    this.stream.write(`\r${line}\x1b[K`);
  }

  // Clears the line so that what follows starts on a clean line.
  done() {
    if (this.drawn) this.stream.write('\r\x1b[K');
    this.drawn = false;
  }
}

module.exports = { Progress };
