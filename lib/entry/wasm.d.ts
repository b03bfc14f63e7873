// Types of glyph-codec/wasm from CommonJS: require() gives the ES module's
// namespace object, whose `default` is init.
import type * as wasm from './wasm.mjs' with { 'resolution-mode': 'import' };

declare const namespace: typeof wasm;
export = namespace;
