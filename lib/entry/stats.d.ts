/**
 * Names that `tokenizer` takes: "estimate" (one token per four UTF-8 bytes,
 * what estimateTokens gives; no real count) and the BPE encodings of the
 * gpt-tokenizer package.
 */
export type TokenizerName =
  | 'estimate'
  | 'o200k_base'
  | 'o200k_harmony'
  | 'cl100k_base'
  | 'p50k_base'
  | 'p50k_edit'
  | 'r50k_base'
  | 'gpt2';

/** Every name `tokenizer` takes, "estimate" first. */
export const TOKENIZERS: readonly TokenizerName[];

export interface CompressionStatsOptions {
  /** Default "estimate". The encodings need the gpt-tokenizer package. */
  tokenizer?: TokenizerName;
}

/**
 * Counts before and after compressText. Differences are after minus before
 * (negative: fewer); percentages are the difference as a percentage of the
 * count before (0 when that is 0).
 */
export interface CompressionStats {
  tokenizer: TokenizerName;
  /** UTF-8 bytes. */
  bytesBefore: number;
  bytesAfter: number;
  bytesDifference: number;
  bytesPercent: number;
  /** ceil(bytes / 4), as estimateTokens gives it. */
  estimatedTokensBefore: number;
  estimatedTokensAfter: number;
  estimatedTokensDifference: number;
  estimatedTokensPercent: number;
  /**
   * The chosen tokenizer's count: its real count, or with "estimate" the
   * estimate itself (then equal to estimatedTokensBefore/After).
   */
  tokensBefore: number;
  tokensAfter: number;
  tokensDifference: number;
  tokensPercent: number;
  /** tokensBefore - tokensAfter: negative when compression costs tokens. */
  tokensSaved: number;
  /** calculateCompressionRatio(text, compressText(text)). */
  ratio: number;
}

/**
 * What compression does to `text`. Special tokens such as "<|endoftext|>"
 * are counted as plain text. Throws an Error with code
 * "ERR_TOKENIZER_NOT_INSTALLED" when an encoding is asked for and
 * gpt-tokenizer is not installed, and a RangeError with code
 * "ERR_UNKNOWN_TOKENIZER" for a name not in TOKENIZERS.
 */
export function compressionStats(text: string, options?: CompressionStatsOptions): CompressionStats;
