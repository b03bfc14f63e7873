// Compiled with --strict against the declarations of glyph-codec/bytes (ES module side).
import bytes, { compressAsync } from 'glyph-codec/bytes';

const pending: Promise<string> = compressAsync('the end');
const out: Buffer = bytes.decompressBytes(Buffer.from('\u27f2'));

export { pending, out };
