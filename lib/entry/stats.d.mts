// Types of glyph-codec/stats as an ES module: the named exports of the CommonJS
// declarations, and a default export that is the whole exports object.
import type * as stats from './stats.js';

export * from './stats.js';

declare const exportsObject: typeof stats;
export default exportsObject;
