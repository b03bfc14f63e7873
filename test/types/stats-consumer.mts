// Compiled with --strict against the declarations of glyph-codec/stats (ES module side).
import { compressionStats, type CompressionStats } from 'glyph-codec/stats';

const report: CompressionStats = compressionStats('the end.', { tokenizer: 'cl100k_base' });
const ratio: number = report.ratio;

export { ratio };
