'use strict';
// What differs from one CPU or system to another, in one file that any
// Node.js can run, the emulated ones included: which binary the package's
// loader picks, the add-ons' exports, and the results of both add-ons on a
// seeded sample of mixed texts and bytes. scripts/test-emulated.js runs it
// with this machine's node and with the emulated one, each on a package laid
// out as npm installs it, and compares the two reports.
//
//   node test/platform/sample.js PROJECT OUT.json
//
// PROJECT holds node_modules/glyph-codec. The report goes to a file: Node.js
// under Wine cannot write to a pipe of this machine.

const fs = require('node:fs');
const path = require('node:path');
const { createRequire } = require('node:module');

const { rng, randomText, fixture } = require('../js/helpers/texts');

const [project, out] = process.argv.slice(2);
const load = createRequire(path.join(path.resolve(project), 'package.json'));
const installed = path.dirname(load.resolve('glyph-codec/package.json'));
const binaries = require(path.join(installed, 'lib', 'binaries.js'));

// Mixed texts: short seeded ones, lone surrogates, and longer ones cut from
// the real-text fixtures at odd lengths, so that every kernel's block loop
// and tail are reached; the bytes add random and cut UTF-8.
function sample() {
  const random = rng(0x5eed);
  const texts = ['', 'the', ' the ', 'x the y', '\ud800 the \udc00', 'ƒ⟲ℐ', 'the\u0000the and'];
  for (let i = 0; i < 300; i++) texts.push(randomText(random, 1 + (i % 64)));
  const real = fixture('prose.txt').toString('utf8') + fixture('code.txt').toString('utf8');
  for (const length of [15, 16, 17, 31, 63, 64, 65, 255, 4097, 65537, real.length]) {
    const start = Math.floor(random() * Math.max(1, real.length - length));
    texts.push(real.slice(start, start + length));
  }
  const bytes = texts.slice(0, 60).map((t) => Buffer.from(t));
  for (let i = 0; i < 40; i++) {
    const b = Buffer.alloc(1 + Math.floor(random() * 300));
    for (let j = 0; j < b.length; j++) b[j] = Math.floor(random() * 256);
    bytes.push(b);
    // A glyph's UTF-8 cut at every point.
    bytes.push(Buffer.concat([Buffer.from('a '), Buffer.from('⟲').subarray(0, i % 3), Buffer.from(' b')]));
  }
  return { texts, bytes };
}

// A result or the refusal, in a form JSON keeps exactly.
function outcome(call) {
  try {
    const value = call();
    if (Buffer.isBuffer(value) || value instanceof Uint8Array) return { bytes: Buffer.from(value).toString('base64') };
    return { value };
  } catch (error) {
    return { error: `${error && error.name}: ${error && error.code}: ${error && error.message}` };
  }
}

async function settled(promise) {
  try {
    return { bytes: Buffer.from(await promise).toString('base64') };
  } catch (error) {
    return { error: `${error && error.name}: ${error && error.code}: ${error && error.message}` };
  }
}

async function main() {
  const codec = load('glyph-codec');
  const bytesApi = load('glyph-codec/bytes');
  const loaded = Object.keys(require.cache).filter((file) => file.endsWith('.node'))
    .map((file) => path.relative(installed, file).split(path.sep).join('/'));
  const addons = binaries.ADDONS.map((addon) => {
    const native = load(binaries.prebuiltBinary(addon.name));
    return { name: addon.name, exports: Object.keys(native) };
  });
  const { texts, bytes } = sample();
  const results = [];
  for (const t of texts) {
    const compressed = outcome(() => codec.compressText(t));
    results.push({
      compressText: compressed,
      decompressText: outcome(() => codec.decompressText(t)),
      roundTrip: outcome(() => codec.decompressText(compressed.value)),
      estimateTokens: outcome(() => codec.estimateTokens(t)),
      ratio: outcome(() => codec.calculateCompressionRatio(t, compressed.value)),
      compressBytes: outcome(() => bytesApi.compressBytes(Buffer.from(t))),
    });
  }
  for (const b of bytes) {
    results.push({
      compressBytes: outcome(() => bytesApi.compressBytes(b)),
      decompressBytes: outcome(() => bytesApi.decompressBytes(b)),
      compressAsync: await settled(bytesApi.compressAsync(b)),
      decompressAsync: await settled(bytesApi.decompressAsync(b)),
    });
  }
  const report = {
    platform: `${process.platform}-${process.arch}`,
    backend: codec.getCompressionInfo().backend,
    exports: Object.keys(codec),
    bytesExports: Object.keys(bytesApi),
    loaded,
    addons,
    results,
  };
  fs.writeFileSync(out, JSON.stringify(report));
}

main().catch((error) => {
  fs.writeFileSync(out, JSON.stringify({ failed: String(error && error.stack) }));
  process.exitCode = 1;
});
