// Compiled with --strict against the declarations of glyph-codec/stream (CommonJS side).
import stream = require('glyph-codec/stream');
import {
  createCompressStream, createDecompressStream, type CodecStream, type CodecStreamOptions,
  GlyphCompressionStream, GlyphDecompressionStream,
} from 'glyph-codec/stream';
import type { ReadableStream } from 'node:stream/web';
import { Transform } from 'node:stream';

const options: CodecStreamOptions = { chunkSize: 1 << 20, maxBuffer: 1 << 26, highWaterMark: 1 << 16 };
const c: CodecStream = createCompressStream(options);
const d: Transform = createDecompressStream();
const counts: number = c.bytesIn + c.bytesOut;
const same: typeof createCompressStream = stream.createCompressStream;

// @ts-expect-error: the sizes are numbers
createCompressStream({ chunkSize: '4M' });
// @ts-expect-error: the streams carry bytes, never objects
createCompressStream({ objectMode: true });
// @ts-expect-error: the counts are read-only
c.bytesIn = 0;

declare const source: ReadableStream<Uint8Array>;
const web: ReadableStream<Uint8Array> = source
  .pipeThrough(new GlyphCompressionStream({ maxBuffer: 1 << 26 }))
  .pipeThrough(new GlyphDecompressionStream());
// @ts-expect-error: the WHATWG streams take only the sizes
new GlyphCompressionStream({ highWaterMark: 1 });

export { counts, d, same, web };
