import stream from './stream.js';

export const { createCompressStream, createDecompressStream, GlyphCompressionStream, GlyphDecompressionStream } = stream;

// The same shape as the main entry: `import s from 'glyph-codec/stream'`.
export default stream;
