'use strict';
// The package's native add-ons and where each is looked for: a binary built
// from source here (by the install step or `npm run build`), then the
// prebuilt binary shipped for this platform and architecture. A source build
// comes first so that a checkout, or a user who chose to compile, always gets
// the binary of the sources at hand. The build and prebuild scripts take
// their file names from this list too.

const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..');
const PLATFORM = `${process.platform}-${process.arch}`;

// `hook` is a test hook: it names another build of the add-on to load
// instead (the sanitizer run loads its instrumented builds this way).
const ADDONS = {
  codec: { built: 'glyph_codec.node', prebuilt: 'glyph-codec.node', hook: 'GLYPH_CODEC_ADDON' },
  bytes: { built: 'glyph_codec_bytes.node', prebuilt: 'glyph-codec-bytes.node',
    hook: 'GLYPH_CODEC_BYTES_ADDON' },
};

function builtPath(name, root = ROOT) {
  return path.join(root, 'build', 'Release', ADDONS[name].built);
}

function prebuiltPath(name, root = ROOT, platform = PLATFORM) {
  return path.join(root, 'prebuilds', platform, ADDONS[name].prebuilt);
}

function candidates(name) {
  const hooked = process.env[ADDONS[name].hook];
  if (hooked) return [path.resolve(hooked)];
  return [builtPath(name), prebuiltPath(name)];
}

// The add-on's own exports object.
function load(name) {
  const tried = [];
  for (const binary of candidates(name)) {
    if (!fs.existsSync(binary)) {
      tried.push(`${binary}: not found`);
      continue;
    }
    try {
      return require(binary);
    } catch (error) {
      // Only a binary that cannot be opened here (wrong platform, missing
      // library, damaged file) is passed over. An add-on that opened and then
      // failed to register its exports has reported its own error: keep it.
      if (error.code !== 'ERR_DLOPEN_FAILED') throw error;
      tried.push(`${binary}: ${error.message.replace(/\s+/g, ' ')}`);
    }
  }
  const error = new Error(
    `glyph-codec: no native add-on could be loaded for ${PLATFORM}; tried:\n` +
    tried.map((line) => `  ${line}\n`).join('') +
    'Build it from source (needs CMake 3.20 or later, a C++20 compiler and make or ninja): ' +
    'run `npm rebuild glyph-codec` in the project that depends on it (install scripts must ' +
    'be allowed), or `npm install` in a source checkout');
  error.code = 'ERR_GLYPH_CODEC_NOT_BUILT';
  throw error;
}

module.exports = { ADDONS, PLATFORM, builtPath, prebuiltPath, load };
