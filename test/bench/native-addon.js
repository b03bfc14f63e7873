'use strict';
// The bench-only add-on, built by `npm run bench` into build-bench/.
const path = require('node:path');

const file = path.join(__dirname, '..', '..', 'build-bench', 'Release', 'glyph_codec_bench.node');
try {
  module.exports = require(file);
} catch (e) {
  throw new Error(`the bench add-on is not built (${file}); run \`npm run bench\`, which builds it first`, { cause: e });
}
