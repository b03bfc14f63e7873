'use strict';
// The backends that tests of results run against: the native add-on that the
// package entry loads, and the WebAssembly build of the same core (built by
// `npm run build:wasm`, which `npm run test:js` runs). Their results must be
// identical.

const fs = require('node:fs');

const { WASM } = require('../fixtures/addons');

function wasmCodec() {
  if (!fs.existsSync(WASM)) return null;
  return require('../../../lib/wasm-backend').fromBytes(fs.readFileSync(WASM));
}

// [{ name, codec, skip }]: skip is false, or why the backend cannot run.
function backends() {
  const wasm = wasmCodec();
  return [
    { name: 'cpp-addon', codec: require('../../..'), skip: false },
    { name: 'wasm-core', codec: wasm,
      skip: wasm ? false : `${WASM} is not built (npm run build:wasm)` },
  ];
}

module.exports = { backends };
