// Compiled with --strict against the declarations of glyph-codec/wasm from
// CommonJS: require() gives the ES module's namespace, `default` is init.
import wasm = require('glyph-codec/wasm');

const ready: Promise<void> = wasm.default();
const out: () => string = () => wasm.compressText('to the end');

// @ts-expect-error: the functions take strings
wasm.decompressText(42);

export { out, ready };
