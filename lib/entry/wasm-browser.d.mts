// Types of the browser entry of glyph-codec/wasm: the same exports as the
// Node.js one.
export * from './wasm.mjs';
export { default } from './wasm.mjs';
