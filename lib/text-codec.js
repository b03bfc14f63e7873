'use strict';
// The text codec behind the package entry: the native add-on's own exports object, unwrapped, so
// that the functions keep their identity and their `name`s; or, where no
// native binary loads, the same five functions on the WebAssembly build of the
// codec core (getCompressionInfo().backend tells which runs). The fallback is
// silent; NODE_DEBUG=glyph-codec shows why the native binaries were passed over.
//
// Places are tried in order (lib/binaries.js): a binary built from source here
// (by `npx glyph-codec build` or `npm run build`), the prebuilt binary shipped for
// this platform and architecture, then the WebAssembly module. A source build
// comes first so that a checkout, or a user who chose to compile, always gets
// the binary of the sources at hand.

module.exports = require('./binaries').load('glyph_codec');
