// Types of glyph-codec/bytes as an ES module: the named exports of the CommonJS
// declarations, and a default export that is the whole exports object.
import type * as bytes from './bytes.js';

export * from './bytes.js';

declare const exportsObject: typeof bytes;
export default exportsObject;
