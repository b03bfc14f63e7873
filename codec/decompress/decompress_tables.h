// Internal: the tables decompression looks glyphs up in, computed from
// GLYPH_TABLE at compile time, so that a changed pair changes them too (or
// fails to compile where a kernel's assumption no longer holds).
//
// A glyph is looked up by its code point, which is also its one UTF-16 unit,
// in a table of word numbers as long as the largest glyph's code point. Words are
// kept padded to 16 bytes (and 16 units), so a kernel can store a whole word
// with one fixed-size store where the output has room.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "glyph_codec.h"

namespace glyph_codec::detail {

// The code point of a glyph's UTF-8 text; 0 when it is not exactly one
// character of two or three bytes (the kernels handle no other).
constexpr char32_t glyph_code_point(std::string_view g) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(g[i])); };
  if (g.size() == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80)
    return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (g.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80)
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return 0;
}

inline constexpr std::size_t WORD_ROOM = 16;  // padded size of a word

struct ExpandedWord {
  std::array<char, WORD_ROOM> bytes{};
  std::array<char16_t, WORD_ROOM> units{};
  std::uint8_t length = 0;
  std::uint8_t glyph_bytes = 0;  // UTF-8 length of the glyph it replaces

  constexpr std::string_view view() const { return {bytes.data(), length}; }
};

// Distinct glyphs, in the order of their first pair; each carries the word of
// the last pair with that glyph, as glyph_to_word does.
struct GlyphWords {
  std::array<char32_t, GLYPH_TABLE.size()> code_points{};
  std::array<ExpandedWord, GLYPH_TABLE.size()> words{};
  std::size_t count = 0;
};

constexpr GlyphWords make_glyph_words() {
  GlyphWords t;
  for (const GlyphPair& pair : GLYPH_TABLE) {
    const char32_t cp = glyph_code_point(pair.glyph);
    std::size_t k = 0;
    while (k < t.count && t.code_points[k] != cp) ++k;
    if (k == t.count) t.code_points[t.count++] = cp;
    ExpandedWord w;
    for (std::size_t i = 0; i < pair.word.size() && i < WORD_ROOM; ++i) {
      w.bytes[i] = pair.word[i];
      w.units[i] = static_cast<char16_t>(static_cast<unsigned char>(pair.word[i]));
    }
    w.length = static_cast<std::uint8_t>(pair.word.size());
    w.glyph_bytes = static_cast<std::uint8_t>(pair.glyph.size());
    t.words[k] = w;
  }
  return t;
}

inline constexpr GlyphWords GLYPH_WORDS = make_glyph_words();

// The kernels' assumptions about the table, checked where they are made.
constexpr bool words_fit_and_grow() {
  for (const GlyphPair& pair : GLYPH_TABLE) {
    const char32_t cp = glyph_code_point(pair.glyph);
    // A one-unit glyph below U+D800, no ASCII; each word ASCII, no shorter
    // than its glyph in bytes and at most WORD_ROOM long: so a result is
    // never shorter than its input, in bytes and in units, which is what
    // makes the kernels' over-long stores land inside the output.
    if (cp < 0x80 || cp >= 0xD800) return false;
    if (pair.word.empty() || pair.word.size() > WORD_ROOM || pair.word.size() < pair.glyph.size())
      return false;
    for (char c : pair.word)
      if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}
static_assert(words_fit_and_grow(), "a glyph or word the decompression kernels cannot expand");

// The most bytes a decompressed text can have per byte of its input.
constexpr std::size_t max_growth() {
  std::size_t most = 1;
  for (const GlyphPair& pair : GLYPH_TABLE) {
    const std::size_t g = (pair.word.size() + pair.glyph.size() - 1) / pair.glyph.size();
    if (g > most) most = g;
  }
  return most;
}
inline constexpr std::size_t MAX_GROWTH = max_growth();

// The UTF-8 lead bytes of the glyphs, in order of first use; the vector
// kernels compare against two.
struct LeadBytes {
  std::array<unsigned char, GLYPH_TABLE.size()> bytes{};
  std::size_t count = 0;
};

constexpr LeadBytes make_lead_bytes() {
  LeadBytes t;
  for (const GlyphPair& pair : GLYPH_TABLE) {
    const auto lead = static_cast<unsigned char>(pair.glyph[0]);
    bool seen = false;
    for (std::size_t k = 0; k < t.count; ++k) seen = seen || t.bytes[k] == lead;
    if (!seen) t.bytes[t.count++] = lead;
  }
  return t;
}
inline constexpr LeadBytes LEAD_BYTES = make_lead_bytes();
static_assert(LEAD_BYTES.count >= 1 && LEAD_BYTES.count <= 2,
              "the decompression kernels look for at most two glyph lead bytes");
inline constexpr unsigned char LEAD_BYTE_A = LEAD_BYTES.bytes[0];
inline constexpr unsigned char LEAD_BYTE_B = LEAD_BYTES.bytes[LEAD_BYTES.count - 1];

// Word number + 1 of each code point up to the largest glyph's (0: no
// glyph): one load finds the word of a unit.
constexpr std::size_t code_point_limit() {
  char32_t most = 0;
  for (std::size_t k = 0; k < GLYPH_WORDS.count; ++k)
    if (GLYPH_WORDS.code_points[k] > most) most = GLYPH_WORDS.code_points[k];
  return static_cast<std::size_t>(most) + 1;
}
inline constexpr std::size_t CODE_POINT_LIMIT = code_point_limit();

constexpr std::array<std::uint8_t, CODE_POINT_LIMIT> make_word_of_code_point() {
  std::array<std::uint8_t, CODE_POINT_LIMIT> t{};
  for (std::size_t k = 0; k < GLYPH_WORDS.count; ++k)
    t[GLYPH_WORDS.code_points[k]] = static_cast<std::uint8_t>(k + 1);
  return t;
}
inline constexpr std::array<std::uint8_t, CODE_POINT_LIMIT> WORD_OF_CODE_POINT = make_word_of_code_point();

// The word a UTF-16 unit (or any code point) expands to, or null.
inline const ExpandedWord* word_of_unit(std::uint32_t unit) noexcept {
  if (unit >= CODE_POINT_LIMIT) return nullptr;
  const std::uint8_t k = WORD_OF_CODE_POINT[unit];
  return k ? &GLYPH_WORDS.words[k - 1u] : nullptr;
}

// The glyph that starts at p (avail > 0 bytes from it), or null: a two- or
// three-byte UTF-8 sequence whose code point is a glyph. A longer (overlong)
// form of a glyph's code point is no glyph: the length must be the glyph's.
inline const ExpandedWord* glyph_at(const unsigned char* p, std::size_t avail) noexcept {
  const unsigned lead = p[0];
  const ExpandedWord* w = nullptr;
  std::size_t length = 0;
  if ((lead & 0xE0) == 0xC0) {
    if (avail < 2 || (p[1] & 0xC0) != 0x80) return nullptr;
    w = word_of_unit(((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu));
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    if (avail < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return nullptr;
    w = word_of_unit(((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu));
    length = 3;
  }
  return w && w->glyph_bytes == length ? w : nullptr;
}

}  // namespace glyph_codec::detail
