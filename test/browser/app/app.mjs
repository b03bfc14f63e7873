// The app that webpack and Vite bundle: glyph-codec/wasm finds its module
// itself, awaited at the top level.
import { report } from './checks.mjs';

await report();
