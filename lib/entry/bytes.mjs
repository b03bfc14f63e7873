// ES module entry of glyph-codec/bytes: the same functions as the CommonJS one.
import { createRequire } from 'node:module';

const bytes = createRequire(import.meta.url)('./bytes.js');

export const { compressBytes, decompressBytes, compressAsync, decompressAsync } = bytes;

export default bytes;
