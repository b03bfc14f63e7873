// get_compression_info: the codec's constant description (version, backend,
// capabilities), built from the constants of glyph_codec.h.
#include "glyph_codec.h"

namespace glyph_codec {

CompressionInfo get_compression_info() {
  CompressionInfo info;
  info.version = std::string(CODEC_VERSION);
  info.backend = std::string(CODEC_BACKEND);
  info.capabilities.reserve(CODEC_CAPABILITIES.size());
  for (std::string_view c : CODEC_CAPABILITIES) info.capabilities.emplace_back(c);
  return info;
}

}  // namespace glyph_codec
