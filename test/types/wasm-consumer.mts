// Compiled with --strict against the declarations of glyph-codec/wasm, as a
// browser project sees them (the DOM's fetch and WebAssembly types).
import init, {
  compressText, getCompressionInfo, type CompressionInfo,
  compressBytes, decompressBytes, GlyphCompressionStream, GlyphDecompressionStream,
} from 'glyph-codec/wasm';

await init();
await init(new URL('./glyph_codec.wasm', import.meta.url));
await init(fetch('/glyph_codec.wasm'));
await init(new Uint8Array(8));
const info: CompressionInfo = getCompressionInfo();
const out: string = compressText(info.backend);

// @ts-expect-error: the functions take strings
compressText(42);

export { out };

const packed: Uint8Array = compressBytes(new TextEncoder().encode('x the y'));
const streamed: ReadableStream<Uint8Array> = new Blob(['x the y']).stream()
  .pipeThrough(new GlyphCompressionStream({ chunkSize: 1 << 20 }))
  .pipeThrough(new GlyphDecompressionStream());
// @ts-expect-error: the byte functions take Uint8Arrays
decompressBytes('x');

export { packed, streamed };
