// Compiled with --strict against the declarations of glyph-codec/stream (ES module side).
import stream, { createCompressStream, type CodecStream } from 'glyph-codec/stream';

const s: CodecStream = createCompressStream();
s.setEncoding('utf8');
s.end('the end.');
const n: number = s.bytesOut + stream.createDecompressStream().bytesIn;

export { n };
