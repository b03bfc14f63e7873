// The app that webpack and Vite bundle: glyph-codec/wasm finds its module
// itself.
import { report } from './checks.mjs';

report();
