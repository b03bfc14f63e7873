'use strict';
// Runs the command with the given arguments, then prints its peak RSS as
// JSON on standard output (the bench gives it -o, so nothing else goes there).
const { main } = require('../lib/cli.js');

main(process.argv.slice(2)).then((code) => {
  if (code !== 0) process.exit(code);
  process.stdout.write(JSON.stringify({ maxRSS: process.resourceUsage().maxRSS * 1024 }));
});
