// The app that esbuild and Rollup bundle: they leave the module where it is,
// so the page serves a copy beside the bundle and passes its URL.
import { report } from './checks.mjs';

report(new URL('glyph_codec.wasm', document.baseURI));
