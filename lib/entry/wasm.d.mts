// glyph-codec/wasm: the WebAssembly backend as an ES module.
import type { CompressionInfo } from './index.js';

export type { CompressionInfo };

/** Where the module comes from: a URL (default: the one shipped in this
 * package), a fetch Response, its bytes, or a compiled module. */
export type WasmSource = string | URL | Response | PromiseLike<Response> | BufferSource |
  WebAssembly.Module;

/** Loads and instantiates the module once; await it before the first call. */
export default function init(source?: WasmSource): Promise<void>;

export function compressText(text: string): string;
export function decompressText(text: string): string;
export function estimateTokens(text: string): number;
export function getCompressionInfo(): CompressionInfo;
export function calculateCompressionRatio(uncompressed: string, compressed: string): number;
