'use strict';
// Runs a script of test/js/fixtures in a Node.js process of its own (so that
// nothing has loaded the add-on yet, or so that its memory is its own) and
// resolves with the JSON it prints.

const { execFile } = require('node:child_process');
const path = require('node:path');

function runFixture(script, args = [], { nodeArgs = [], maxBuffer = 64 * 1024 * 1024 } = {}) {
  const file = path.join(__dirname, '..', 'fixtures', script);
  return new Promise((resolve, reject) => {
    execFile(process.execPath, [...nodeArgs, file, ...args.map(String)], { maxBuffer },
      (error, stdout, stderr) => {
        if (error) reject(new Error(`${script} ${args.join(' ')}: ${error.message}\n${stderr}`));
        else resolve(JSON.parse(stdout));
      });
  });
}

module.exports = { runFixture };
