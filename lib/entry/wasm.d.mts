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
 * package; a relative one is taken from this module's URL on Node.js and
 * from the page's in browsers), a fetch Response, its bytes, or a compiled
 * module. */
export type WasmSource = string | HostClass<'URL'> | HostClass<'Response'> | PromiseLike<HostClass<'Response'>> |
  ArrayBuffer | ArrayBufferView | HostWasmModule;

/** Loads and instantiates the module once; await it before the first call. */
export default function init(source?: WasmSource): Promise<void>;

export function compressText(text: string): string;
export function decompressText(text: string): string;
export function estimateTokens(text: string): number;
export function getCompressionInfo(): CompressionInfo;
export function calculateCompressionRatio(uncompressed: string, compressed: string): number;

/**
 * compressText on UTF-8 bytes: a new Uint8Array, never longer than the
 * input. Bytes that are not well-formed UTF-8 pass through as they are;
 * anything but a Uint8Array is refused with code "InvalidArg".
 */
export function compressBytes(bytes: Uint8Array): Uint8Array;

/** decompressText on UTF-8 bytes: a new Uint8Array of the expanded bytes. */
export function decompressBytes(bytes: Uint8Array): Uint8Array;

/** Options of the WHATWG streams, as for the Node.js streams of glyph-codec/stream. */
export interface GlyphStreamOptions {
  /** Most input bytes that go to the codec at once. Default 4 MiB. */
  chunkSize?: number;
  /** Most input bytes held while no safe place to split the text has come. Default 64 MiB. */
  maxBuffer?: number;
}

/**
 * A TransformStream shaped like the web's CompressionStream: BufferSource
 * chunks in, Uint8Arrays of UTF-8 out, equal to compressText of the whole
 * input. Fails with "ERR_INVALID_UTF8" (with `offset`) on input that is not
 * UTF-8, "ERR_NO_SAFE_CUT" past `maxBuffer`, and a TypeError for a chunk that
 * is no BufferSource.
 */
export class GlyphCompressionStream extends TransformStream<ArrayBufferLike | ArrayBufferView, Uint8Array> {
  constructor(options?: GlyphStreamOptions);
}

/** The same for decompressText. */
export class GlyphDecompressionStream extends TransformStream<ArrayBufferLike | ArrayBufferView, Uint8Array> {
  constructor(options?: GlyphStreamOptions);
}
