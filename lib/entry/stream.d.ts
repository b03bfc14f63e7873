import type { Transform, TransformOptions } from 'node:stream';
import { TransformStream as WebTransformStream } from 'node:stream/web';

export interface CodecStreamOptions
  extends Omit<TransformOptions, 'transform' | 'flush' | 'objectMode' | 'readableObjectMode' | 'writableObjectMode' | 'decodeStrings'> {
  /**
   * Most input bytes that go to the codec at once; larger writes are taken in
   * parts. Default 4 MiB, or `maxBuffer` where that is less.
   */
  chunkSize?: number;
  /**
   * Most input bytes held while no safe place to split the text has come
   * (compression only: a long run of lower-case words and spaces). Beyond it
   * the stream fails with code "ERR_NO_SAFE_CUT". Default 64 MiB. Checked a
   * chunk at a time: one below a `chunkSize` given is refused with code
   * "ERR_OUT_OF_RANGE".
   */
  maxBuffer?: number;
}

/**
 * A Transform stream that takes UTF-8 bytes (Buffer, Uint8Array) or strings
 * and gives Buffers of UTF-8, at most `readableHighWaterMark` bytes each. What
 * has been written comes out at once, but for the few bytes after its last
 * safe cut. Input that is not well-formed UTF-8 fails the
 * stream with code "ERR_INVALID_UTF8" (strings with an unpaired surrogate:
 * "ERR_UNPAIRED_SURROGATE"); the error's `offset` is the byte offset of the
 * fault in the input.
 */
export interface CodecStream extends Transform {
  /** Input bytes taken so far. */
  readonly bytesIn: number;
  /** Output bytes produced so far. */
  readonly bytesOut: number;
}

/** Streams compressText: the output equals compressText of the whole input. */
export function createCompressStream(options?: CodecStreamOptions): CodecStream;

/** Streams decompressText: the output equals decompressText of the whole input. */
export function createDecompressStream(options?: CodecStreamOptions): CodecStream;

/** Options of the WHATWG streams: `chunkSize` and `maxBuffer`, as above. */
export type GlyphStreamOptions = Pick<CodecStreamOptions, 'chunkSize' | 'maxBuffer'>;

/**
 * A WHATWG TransformStream shaped like the web's CompressionStream, the one
 * glyph-codec/wasm gives browsers, here on the native byte functions:
 * BufferSource chunks in, Uint8Arrays of UTF-8 out, the same bytes and
 * errors as createCompressStream.
 */
export class GlyphCompressionStream extends WebTransformStream<ArrayBufferLike | ArrayBufferView, Uint8Array> {
  constructor(options?: GlyphStreamOptions);
}

/** The same for decompression. */
export class GlyphDecompressionStream extends WebTransformStream<ArrayBufferLike | ArrayBufferView, Uint8Array> {
  constructor(options?: GlyphStreamOptions);
}
