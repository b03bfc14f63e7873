// Compiled with --strict against the declarations of glyph-codec/wasm, as a
// browser project sees them (the DOM's fetch and WebAssembly types).
import init, { compressText, getCompressionInfo, type CompressionInfo } from 'glyph-codec/wasm';

await init();
await init(new URL('./glyph_codec.wasm', import.meta.url));
await init(fetch('/glyph_codec.wasm'));
await init(new Uint8Array(8));
const info: CompressionInfo = getCompressionInfo();
const out: string = compressText(info.backend);

// @ts-expect-error: the functions take strings
compressText(42);

export { out };
