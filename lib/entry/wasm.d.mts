// glyph-codec/wasm: the WebAssembly backend as an ES module. The host's own
// types (URL, Response, WebAssembly.Module) are used where the project has
// them (the DOM library, or Node.js's types), so that these declarations
// compile without either.
import type { CompressionInfo } from './index.js';

export type { CompressionInfo };

type HostClass<Name extends string> = typeof globalThis extends Record<Name, abstract new (...args: never) => infer T>
  ? T : never;
type HostWasmModule = typeof globalThis extends { WebAssembly: { Module: abstract new (...args: never) => infer T } }
  ? T : never;

/** Where the module comes from: a URL (default: the one shipped in this
 * package), a fetch Response, its bytes, or a compiled module. */
export type WasmSource = string | HostClass<'URL'> | HostClass<'Response'> | PromiseLike<HostClass<'Response'>> |
  ArrayBuffer | ArrayBufferView | HostWasmModule;

/** Loads and instantiates the module once; await it before the first call. */
export default function init(source?: WasmSource): Promise<void>;

export function compressText(text: string): string;
export function decompressText(text: string): string;
export function estimateTokens(text: string): number;
export function getCompressionInfo(): CompressionInfo;
export function calculateCompressionRatio(uncompressed: string, compressed: string): number;
