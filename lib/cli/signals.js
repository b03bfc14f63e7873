'use strict';
// Cleanup when the command is told to stop (Ctrl-C, kill, a closed
// terminal): the cleanup runs, then the process stops by the same signal, so
// that whoever started it sees how it ended.

const SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP'];

// Runs `cleanup` on the first stop signal; returns a function that takes the
// handler away again.
function onStopSignal(cleanup) {
  const handler = (signal) => {
    release();
    cleanup();
    // No handler is left: the signal now stops the process.
    process.kill(process.pid, signal);
  };
  const release = () => {
    for (const signal of SIGNALS) process.removeListener(signal, handler);
  };
  for (const signal of SIGNALS) process.on(signal, handler);
  return release;
}

module.exports = { onStopSignal };
