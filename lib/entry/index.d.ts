// Types of the glyph-codec native add-on. Every text argument must be a
// primitive string: any other value throws an Error whose `code` is
// "StringExpected". Lengths and ratios count UTF-8 bytes.

/** What getCompressionInfo returns: a new object on every call. */
export interface CompressionInfo {
  /** "1.0.0" */
  version: string;
  /** Which backend runs: "cpp-addon" (the native add-on) or "wasm-core" (WebAssembly). */
  backend: string;
  /** "glyph_mapping", "whitespace_compression", "fast_processing" */
  capabilities: string[];
}

/**
 * Puts a glyph in the place of each table word that stands between spaces or
 * next to ".", ",", ")" or "(", then turns each pair of spaces into one and
 * each three line feeds into two. The result is never longer in bytes.
 */
export function compressText(text: string): string;

/** Expands every glyph into its word; every other character is kept. */
export function decompressText(text: string): string;

/** One token per four UTF-8 bytes, rounded up (at most 4294967295). */
export function estimateTokens(text: string): number;

/** The codec's version, backend and capabilities. */
export function getCompressionInfo(): CompressionInfo;

/** 1 - bytes(compressed) / bytes(uncompressed); 0 when `uncompressed` is empty. */
export function calculateCompressionRatio(uncompressed: string, compressed: string): number;
