// Types of the package entry as an ES module: the named exports of the CommonJS
// declarations, and a default export that is the whole exports object.
import type * as codec from './index.js';

export * from './index.js';

declare const exportsObject: typeof codec;
export default exportsObject;
