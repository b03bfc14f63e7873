// get_compression_info: the codec's constant description (version, backend,
// capabilities), built from the constants of glyph_codec.h and the backend
// name that the build gives each host's copy of the codec.
#include "glyph_codec.h"

#ifndef GLYPH_CODEC_BACKEND
#error "GLYPH_CODEC_BACKEND (the host's backend name) is set by CMakeLists.txt from lib/backend-facts.json"
#endif

namespace glyph_codec {

CompressionInfo get_compression_info() {
  CompressionInfo info;
  info.version = std::string(CODEC_VERSION);
  info.backend = std::string(GLYPH_CODEC_BACKEND);
  info.capabilities.reserve(CODEC_CAPABILITIES.size());
  for (std::string_view c : CODEC_CAPABILITIES) info.capabilities.emplace_back(c);
  return info;
}

}  // namespace glyph_codec
