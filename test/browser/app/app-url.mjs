// The app that esbuild bundles: esbuild leaves the module where it is, so
// the page serves a copy beside the bundle and passes its URL; esbuild's
// default output (an IIFE) has no top-level await.
import { report } from './checks.mjs';

report(new URL('glyph_codec.wasm', document.baseURI));
