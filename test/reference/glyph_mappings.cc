#include "glyph_mappings.h"

#include "glyph_codec.h"

namespace literal {

GlyphMappings create_glyph_mappings() {
  GlyphMappings maps;
  for (const glyph_codec::GlyphPair& pair : glyph_codec::GLYPH_TABLE) {
    // insert_or_assign keeps an existing key in place and replaces only its
    // value, so a later pair's word wins for a shared glyph.
    maps.word_to_glyph.insert_or_assign(std::string(pair.word), std::string(pair.glyph));
    maps.glyph_to_word.insert_or_assign(std::string(pair.glyph), std::string(pair.word));
  }
  return maps;
}

}  // namespace literal
