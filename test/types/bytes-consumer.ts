// Compiled with --strict against the declarations of glyph-codec/bytes (CommonJS side).
import bytes = require('glyph-codec/bytes');
import { compressBytes, decompressBytes, compressAsync, decompressAsync } from 'glyph-codec/bytes';

const packed: Buffer = compressBytes(Buffer.from('the end'));
const unpacked: Buffer = decompressBytes(new Uint8Array(packed));
const same: typeof compressBytes = bytes.compressBytes;

async function overloads(): Promise<void> {
  const text: string = await compressAsync('the end');
  const buffer: Buffer = await compressAsync(new Uint8Array(4));
  const again: string = await decompressAsync(text);
  const either: string | Buffer = await decompressAsync(Math.random() > 0.5 ? text : buffer);
  void again; void either;
}

// @ts-expect-error: bytes only, strings go to compressText
compressBytes('the end');
// @ts-expect-error: the CommonJS module has no default export
void bytes.default;
// @ts-expect-error: a Buffer result is not a string
const wrong: string = decompressBytes(packed);

export { packed, unpacked, same, overloads, wrong };
