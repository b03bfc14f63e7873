// The app that Rollup bundles, as an ES module: Rollup leaves the module
// where it is, so the page serves a copy beside the bundle and passes its
// URL.
import { report } from './checks.mjs';

await report(new URL('glyph_codec.wasm', document.baseURI));
