'use strict';
// Runs the command with the given arguments, then prints its peak RSS as
// JSON on standard output (the bench gives it -o, so nothing else goes there).
// On Linux the peak is VmHWM, this process's own high-water mark: getrusage's
// maxRSS of a process started by fork and exec also counts what the parent
// (the bench, holding its large inputs) had resident when it forked.
const fs = require('node:fs');
const { main } = require('../../lib/cli/main.js');

function peakRss() {
  try {
    const m = /^VmHWM:\s+(\d+) kB/m.exec(fs.readFileSync('/proc/self/status', 'utf8'));
    if (m) return Number(m[1]) * 1024;
  } catch {
    // Not Linux: fall back to getrusage.
  }
  return process.resourceUsage().maxRSS * 1024;
}

main(process.argv.slice(2)).then((code) => {
  if (code !== 0) process.exit(code);
  process.stdout.write(JSON.stringify({ maxRSS: peakRss() }));
});
