'use strict';
// `glyph-codec build`: compiles the native add-ons from the sources that the
// package ships, for a platform with no prebuilt binary (or to compile rather
// than use it). Nothing builds at install time: the package installs with
// scripts off, and the WebAssembly module serves until this is run. The
// build itself is scripts/build.js's `installed` verb, run as a child so
// that its tool checks and its one-line reasons are the same everywhere.

const { spawnSync } = require('node:child_process');
const path = require('node:path');

const USAGE = `Usage: glyph-codec build

Compiles the native add-ons from source into this package (build/Release/),
where they load from then on instead of the prebuilt binary or the
WebAssembly module. Needs CMake 3.20 or later, a C++20 compiler and make or
ninja; fetches cmake-js with npm when the package has none.
`;

// Runs the build and ends the process with its status.
function run(args) {
  if (args.length === 1 && (args[0] === '--help' || args[0] === '-h')) {
    process.stdout.write(USAGE);
    process.exit(0);
  }
  if (args.length > 0) {
    process.stderr.write(`glyph-codec: build takes no arguments, not ${args.join(' ')}\n`);
    process.exit(2);
  }
  const script = path.join(__dirname, '..', '..', 'scripts', 'build.js');
  const result = spawnSync(process.execPath, [script, 'installed'], { stdio: 'inherit' });
  if (result.error) {
    process.stderr.write(`glyph-codec: cannot run ${script}: ${result.error.message}\n`);
    process.exit(1);
  }
  process.exit(result.status ?? 1);
}

module.exports = { run };
