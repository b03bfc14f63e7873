// Compiled with --strict against the declarations of glyph-codec/stats (CommonJS side).
import stats = require('glyph-codec/stats');
import { compressionStats, TOKENIZERS, type CompressionStats, type TokenizerName } from 'glyph-codec/stats';

const report: CompressionStats = compressionStats('x the y', { tokenizer: 'o200k_base' });
const bytes: number = report.bytesBefore - report.bytesAfter + report.estimatedTokensPercent;
const real: number = report.tokensDifference + report.tokensSaved;
const names: readonly TokenizerName[] = TOKENIZERS;
const same: typeof compressionStats = stats.compressionStats;
const estimate: CompressionStats = compressionStats('x');

// @ts-expect-error: not a tokenizer name
compressionStats('x', { tokenizer: 'gpt-4o' });
const count: number = report.tokensBefore;
// @ts-expect-error: a count is no string
const label: string = report.tokensAfter;
// @ts-expect-error: the list is read-only
TOKENIZERS.push('estimate');

export { bytes, count, estimate, label, names, real, same };
