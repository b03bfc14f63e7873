// ES module entry: the same native exports object as the CommonJS entry.
import { createRequire } from 'node:module';

const native = createRequire(import.meta.url)('./index.js');

export const {
  compressText,
  decompressText,
  estimateTokens,
  getCompressionInfo,
  calculateCompressionRatio,
} = native;

export default native;
