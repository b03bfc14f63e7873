// Internal: constant-time recognition of the table's glyphs in UTF-8, derived
// from GLYPH_TABLE at compile time, so the one-pass decompressor never builds
// a map.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "glyph_codec.h"
#include "perfect_hash.h"

namespace glyph_codec::detail {

// The UTF-8 bytes of a glyph packed little-endian; a two-byte glyph leaves the
// third byte zero. Lead bytes of two- and three-byte sequences differ, so the
// packed bytes alone tell the length.
constexpr std::uint32_t pack_glyph(std::string_view g) {
  std::uint32_t k = 0;
  for (std::size_t j = 0; j < g.size(); ++j) k |= std::uint32_t{static_cast<unsigned char>(g[j])} << (8 * j);
  return k;
}

// Perfect hash of the distinct glyphs (perfect_hash.h). Each slot holds the
// word of the last pair in table order that carries the glyph, the word that
// glyph expands to.
struct GlyphHash {
  std::uint32_t multiplier = 0;
  std::uint32_t keys[kHashSlots] = {};
  signed char word[kHashSlots] = {};
  unsigned char length[kHashSlots] = {};
};

constexpr GlyphHash make_glyph_hash() {
  std::array<std::uint32_t, GLYPH_TABLE.size()> keys{};
  for (std::size_t i = 0; i < GLYPH_TABLE.size(); ++i) keys[i] = pack_glyph(GLYPH_TABLE[i].glyph);
  GlyphHash h{};
  h.multiplier = perfect_multiplier(keys, keys.size());
  for (auto& w : h.word) w = -1;
  for (std::size_t i = 0; i < GLYPH_TABLE.size(); ++i) {
    const std::size_t slot = hash_slot(keys[i], h.multiplier);
    h.keys[slot] = keys[i];
    h.word[slot] = static_cast<signed char>(i);  // a later pair overwrites an earlier one
    h.length[slot] = static_cast<unsigned char>(GLYPH_TABLE[i].glyph.size());
  }
  return h;
}
inline constexpr GlyphHash GLYPHS = make_glyph_hash();

constexpr bool glyphs_are_two_or_three_bytes() {
  for (const GlyphPair& p : GLYPH_TABLE) {
    const auto lead = static_cast<unsigned char>(p.glyph[0]);
    if (!((p.glyph.size() == 2 && (lead & 0xE0) == 0xC0) || (p.glyph.size() == 3 && (lead & 0xF0) == 0xE0)))
      return false;
  }
  return true;
}
static_assert(glyphs_are_two_or_three_bytes(), "match_glyph reads two- and three-byte glyphs only");

// The word a glyph expands to (the later pair's word for a shared glyph).
// `p` points at a byte with `avail` bytes from it; returns the number of glyph
// bytes matched (0 if none) and sets *word.
[[nodiscard]] inline std::size_t match_glyph(const unsigned char* p, std::size_t avail, std::string_view* word) noexcept {
  std::uint32_t key;
  if ((p[0] & 0xF0) == 0xE0) {
    if (avail < 3) return 0;
    key = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
  } else if ((p[0] & 0xE0) == 0xC0) {
    if (avail < 2) return 0;
    key = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
  } else {
    return 0;
  }
  const std::size_t slot = hash_slot(key, GLYPHS.multiplier);
  if (GLYPHS.keys[slot] != key || GLYPHS.word[slot] < 0) return 0;
  *word = GLYPH_TABLE[static_cast<std::size_t>(GLYPHS.word[slot])].word;
  return GLYPHS.length[slot];
}

}  // namespace glyph_codec::detail
