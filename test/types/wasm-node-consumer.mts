// Compiled with --strict against the declarations of glyph-codec/wasm as a
// Node.js project sees them: the es2022 library and Node's types, no DOM.
import { readFileSync } from 'node:fs';
import init, { compressText } from 'glyph-codec/wasm';

await init();
await init(new URL('./glyph_codec.wasm', import.meta.url));
await init(readFileSync('glyph_codec.wasm'));
const out: string = compressText('to the end');

// @ts-expect-error: a number is no source of the module
await init(42);

export { out };
