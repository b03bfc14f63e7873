// Types of glyph-codec/stream as an ES module: the named exports of the CommonJS
// declarations, and a default export that is the whole exports object.
import type * as stream from './stream.js';

export * from './stream.js';

declare const exportsObject: typeof stream;
export default exportsObject;
