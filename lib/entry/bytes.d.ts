// Types of glyph-codec/bytes. The codec works on UTF-8 bytes; bytes that are
// not well-formed UTF-8 are copied through as they are. Arguments of another
// type are refused with an Error whose `code` is "InvalidArg".

/// <reference types="node" />

/**
 * compressText on bytes: the result equals
 * `Buffer.from(compressText(bytes.toString()))` for valid UTF-8. A new Buffer,
 * never longer than the input; its memory may be the input's length.
 */
export function compressBytes(bytes: Uint8Array): Buffer;

/** decompressText on bytes: a new Buffer of exactly the expanded length. */
export function decompressBytes(bytes: Uint8Array): Buffer;

/**
 * Compression on the libuv thread pool. The input is copied before the call
 * returns, so it may change afterwards. A string gives a string (as
 * compressText), bytes give a Buffer (as compressBytes).
 */
export function compressAsync(text: string): Promise<string>;
export function compressAsync(bytes: Uint8Array): Promise<Buffer>;
export function compressAsync(input: string | Uint8Array): Promise<string | Buffer>;

/** Decompression on the libuv thread pool; results as decompressText / decompressBytes. */
export function decompressAsync(text: string): Promise<string>;
export function decompressAsync(bytes: Uint8Array): Promise<Buffer>;
export function decompressAsync(input: string | Uint8Array): Promise<string | Buffer>;
