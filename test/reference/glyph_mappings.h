// The glyph table as two hash maps, word to glyph and glyph to word, the
// form in which the literal codec walks it. The fast codec never builds
// them: its lookups are tables derived from GLYPH_TABLE at compile time.
#pragma once

#include <string>
#include <unordered_map>

namespace literal {

// word_to_glyph has 22 entries; glyph_to_word has 19, the three shared
// glyphs giving the later pair's word.
struct GlyphMappings {
  std::unordered_map<std::string, std::string> word_to_glyph;
  std::unordered_map<std::string, std::string> glyph_to_word;
};

GlyphMappings create_glyph_mappings();

}  // namespace literal
