// Internal: every lookup table the compressor needs, derived from GLYPH_TABLE
// at compile time, so that a changed pair changes all of them or fails to
// compile: word lengths, a perfect hash of the short words, the long words by
// length, the UTF-16 unit of each glyph, and the fingerprint of word endings
// that lets the kernel skip most delimiters.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "glyph_codec.h"
#include "compress/perfect_hash.h"

namespace glyph_codec::detail {

// Not constexpr: reaching it while a table is built at compile time stops the
// compilation with the message in view.
inline void glyph_table_fault(const char*) {}

constexpr bool is_lower_word(std::string_view w) {
  for (const char c : w)
    if (c < 'a' || c > 'z') return false;
  return !w.empty();
}

constexpr std::size_t longest_word() {
  std::size_t m = 0;
  for (const GlyphPair& p : GLYPH_TABLE) m = p.word.size() > m ? p.word.size() : m;
  return m;
}

constexpr std::size_t shortest_word() {
  std::size_t m = ~std::size_t{0};
  for (const GlyphPair& p : GLYPH_TABLE) m = p.word.size() < m ? p.word.size() : m;
  return m;
}

inline constexpr std::size_t MAX_WORD = longest_word();
inline constexpr std::size_t MIN_WORD = shortest_word();

// The fingerprint looks at the three letters before a delimiter, so every
// word must have at least three; the length set is a 32-bit mask.
static_assert(MIN_WORD >= 3, "the ending fingerprint needs words of three letters or more");
static_assert(MAX_WORD < 32, "word lengths are kept in a 32-bit set");

constexpr bool table_words_are_lower_case() {
  for (const GlyphPair& p : GLYPH_TABLE)
    if (!is_lower_word(p.word)) return false;
  return true;
}
static_assert(table_words_are_lower_case(), "the kernel matches lower-case ASCII words only");

// Lengths that some word has, as a bit set and in ascending order.
constexpr std::uint32_t word_length_set() {
  std::uint32_t set = 0;
  for (const GlyphPair& p : GLYPH_TABLE) set |= std::uint32_t{1} << p.word.size();
  return set;
}
inline constexpr std::uint32_t WORD_LENGTH_SET = word_length_set();

inline constexpr auto WORD_LENGTHS = [] {
  std::array<std::size_t, std::popcount(WORD_LENGTH_SET)> lengths{};
  std::size_t k = 0;
  for (std::size_t len = 0; len < 32; ++len)
    if ((WORD_LENGTH_SET >> len) & 1u) lengths[k++] = len;
  return lengths;
}();

constexpr std::uint64_t pack_word(std::string_view w) {
  std::uint64_t k = 0;
  for (std::size_t j = 0; j < w.size() && j < 8; ++j)
    k |= static_cast<std::uint64_t>(static_cast<unsigned char>(w[j])) << (8 * j);
  return k;
}

// Perfect hash of the words of up to eight letters (perfect_hash.h), packed
// little-endian into a 64-bit key. The text may hold NUL bytes, so "the\0"
// packs like "the": a hit must match the length too.
struct ShortWordHash {
  std::uint64_t multiplier = 0;
  std::uint64_t keys[HASH_SLOTS] = {};
  signed char index[HASH_SLOTS] = {};
  unsigned char length[HASH_SLOTS] = {};
};

constexpr ShortWordHash make_short_word_hash() {
  std::array<std::uint64_t, GLYPH_TABLE.size()> keys{};
  std::array<std::size_t, GLYPH_TABLE.size()> which{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < GLYPH_TABLE.size(); ++i) {
    if (GLYPH_TABLE[i].word.size() > 8) continue;
    which[count] = i;
    keys[count++] = pack_word(GLYPH_TABLE[i].word);
  }
  ShortWordHash h{};
  h.multiplier = perfect_multiplier(keys, count);
  for (auto& x : h.index) x = -1;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t slot = hash_slot(keys[k], h.multiplier);
    h.keys[slot] = keys[k];
    h.index[slot] = static_cast<signed char>(which[k]);
    h.length[slot] = static_cast<unsigned char>(GLYPH_TABLE[which[k]].word.size());
  }
  return h;
}
inline constexpr ShortWordHash SHORT_WORDS = make_short_word_hash();

// The words longer than eight letters, by length: at most one per length, so
// that a length picks the only word to compare.
inline constexpr auto LONG_WORD_BY_LENGTH = [] {
  std::array<signed char, MAX_WORD + 1> index{};
  for (auto& x : index) x = -1;
  for (std::size_t i = 0; i < GLYPH_TABLE.size(); ++i) {
    const std::size_t len = GLYPH_TABLE[i].word.size();
    if (len <= 8) continue;
    if (index[len] >= 0) glyph_table_fault("two words longer than eight letters share a length");
    index[len] = static_cast<signed char>(i);
  }
  return index;
}();

// UTF-16 unit of each glyph, in table order; every glyph is one code point
// of the Basic Multilingual Plane, two or three bytes of UTF-8.
inline constexpr auto GLYPH_UNITS = [] {
  std::array<char16_t, GLYPH_TABLE.size()> units{};
  for (std::size_t i = 0; i < GLYPH_TABLE.size(); ++i) {
    const std::string_view g = GLYPH_TABLE[i].glyph;
    const auto b0 = static_cast<unsigned char>(g[0]);
    if (g.size() == 2 && (b0 & 0xE0) == 0xC0) {
      units[i] = static_cast<char16_t>(((b0 & 0x1F) << 6) | (static_cast<unsigned char>(g[1]) & 0x3F));
    } else if (g.size() == 3 && (b0 & 0xF0) == 0xE0) {
      units[i] = static_cast<char16_t>(((b0 & 0x0F) << 12) | ((static_cast<unsigned char>(g[1]) & 0x3F) << 6) |
                                       (static_cast<unsigned char>(g[2]) & 0x3F));
    } else {
      glyph_table_fault("every glyph must be one code point of two or three UTF-8 bytes");
    }
    if (units[i] < 0x80) glyph_table_fault("a glyph must not be ASCII");
  }
  return units;
}();

// The UTF-8 bytes of each glyph, packed little-endian into four bytes, so that
// one store writes a glyph (and a byte or two that the next write covers).
inline constexpr auto GLYPH_BYTES = [] {
  std::array<std::uint32_t, GLYPH_TABLE.size()> bytes{};
  for (std::size_t i = 0; i < GLYPH_TABLE.size(); ++i)
    for (std::size_t j = 0; j < GLYPH_TABLE[i].glyph.size(); ++j)
      bytes[i] |= std::uint32_t{static_cast<unsigned char>(GLYPH_TABLE[i].glyph[j])} << (8 * j);
  return bytes;
}();

constexpr bool glyphs_never_longer_than_words() {
  for (const GlyphPair& p : GLYPH_TABLE)
    if (p.glyph.size() > p.word.size()) return false;
  return true;
}
static_assert(glyphs_never_longer_than_words(), "compression must never lengthen a text");

// Fingerprints of word endings and beginnings. A space or closer can end a
// table word only if the three bytes before it are the last three letters of
// one; "(" can start one only if the three bytes after it are the first three
// letters of one. Places of a trigram are counted from its end: t = 0 is the
// last letter. The distinct trigrams of each kind, sorted by place 0, then 1,
// then 2, go in consecutive runs into eight buckets, so that trigrams that
// end alike share a bucket and the AND below lets fewer other letter triples
// through than buckets dealt round-robin (docs/performance.md).
// low[t][low nibble] and high[t][high nibble] give the buckets
// one of whose trigrams has a byte with that nibble at place t. The AND over
// both nibbles and all three places is non-zero for every real trigram and
// for few others: sixteen-entry tables, so that a byte shuffle looks up 16
// or 32 bytes at once.
struct Fingerprint {
  alignas(16) unsigned char low[3][16] = {};
  alignas(16) unsigned char high[3][16] = {};
};

template <bool Endings>
constexpr Fingerprint make_fingerprint() {
  std::array<std::string_view, GLYPH_TABLE.size()> all{};
  std::size_t count = 0;
  for (const GlyphPair& p : GLYPH_TABLE) {
    const std::string_view e = Endings ? p.word.substr(p.word.size() - 3) : p.word.substr(0, 3);
    bool seen = false;
    for (std::size_t j = 0; j < count; ++j) seen = seen || all[j] == e;
    if (!seen) all[count++] = e;
  }
  // Place 0 first: the last letter of an ending, the third of a beginning.
  const auto before = [](std::string_view a, std::string_view b) {
    for (std::size_t t = 0; t < 3; ++t)
      if (a[2 - t] != b[2 - t]) return a[2 - t] < b[2 - t];
    return false;
  };
  for (std::size_t x = 1; x < count; ++x)
    for (std::size_t y = x; y > 0 && before(all[y], all[y - 1]); --y) {
      const std::string_view t = all[y];
      all[y] = all[y - 1];
      all[y - 1] = t;
    }
  Fingerprint f{};
  for (std::size_t e = 0; e < count; ++e) {
    const auto bucket = static_cast<unsigned char>(1u << (e * 8 / count));
    for (std::size_t t = 0; t < 3; ++t) {
      const auto c = static_cast<unsigned char>(all[e][2 - t]);
      f.low[t][c & 0x0F] = static_cast<unsigned char>(f.low[t][c & 0x0F] | bucket);
      f.high[t][c >> 4] = static_cast<unsigned char>(f.high[t][c >> 4] | bucket);
    }
  }
  return f;
}
inline constexpr Fingerprint ENDINGS = make_fingerprint<true>();
inline constexpr Fingerprint BEGINNINGS = make_fingerprint<false>();

// The fingerprint of a trigram given from its end: c0 its last byte, c2 its
// first. False rules out every table word ending (or beginning) with it.
constexpr bool fingerprint_passes(const Fingerprint& f, unsigned c0, unsigned c1, unsigned c2) {
  return (f.low[0][c0 & 0x0F] & f.high[0][(c0 >> 4) & 0x0F] & f.low[1][c1 & 0x0F] &
          f.high[1][(c1 >> 4) & 0x0F] & f.low[2][c2 & 0x0F] & f.high[2][(c2 >> 4) & 0x0F]) != 0;
}

constexpr bool every_word_passes_the_fingerprints() {
  for (const GlyphPair& p : GLYPH_TABLE) {
    const auto at = [&](std::size_t j) { return static_cast<unsigned char>(p.word[j]); };
    const std::size_t n = p.word.size();
    if (!fingerprint_passes(ENDINGS, at(n - 1), at(n - 2), at(n - 3))) return false;
    if (!fingerprint_passes(BEGINNINGS, at(2), at(1), at(0))) return false;
  }
  return true;
}
static_assert(every_word_passes_the_fingerprints());

// The lengths of the words that end (or begin) with a given three letters,
// by a perfect hash (perfect_hash.h) of the three bytes packed little-endian,
// last letter first for endings. Once the fingerprint has let a delimiter
// through, this tells exactly which lengths to compare, usually one, and
// rules out the triples that only share its buckets.
struct TrigramLengths {
  std::uint32_t multiplier = 0;
  std::uint32_t keys[HASH_SLOTS] = {};
  std::uint32_t lengths[HASH_SLOTS] = {};
};

constexpr std::uint32_t pack_trigram(unsigned c1, unsigned c2, unsigned c3) {
  return c1 | c2 << 8 | c3 << 16;
}

template <bool Endings>
constexpr TrigramLengths make_trigram_lengths() {
  std::array<std::uint32_t, GLYPH_TABLE.size()> keys{};
  for (std::size_t i = 0; i < GLYPH_TABLE.size(); ++i) {
    const std::string_view w = GLYPH_TABLE[i].word;
    const std::size_t n = w.size();
    const auto at = [&](std::size_t j) { return static_cast<unsigned char>(w[j]); };
    keys[i] = Endings ? pack_trigram(at(n - 1), at(n - 2), at(n - 3)) : pack_trigram(at(0), at(1), at(2));
  }
  TrigramLengths t{};
  t.multiplier = perfect_multiplier(keys, keys.size());
  for (std::size_t i = 0; i < GLYPH_TABLE.size(); ++i) {
    const std::size_t slot = hash_slot(keys[i], t.multiplier);
    t.keys[slot] = keys[i];
    t.lengths[slot] |= std::uint32_t{1} << GLYPH_TABLE[i].word.size();
  }
  return t;
}
inline constexpr TrigramLengths ENDING_LENGTHS = make_trigram_lengths<true>();
inline constexpr TrigramLengths BEGINNING_LENGTHS = make_trigram_lengths<false>();

// The set of lengths of the words with these three letters at their end (c1
// the last) or at their start (c1 the first); 0 when there is none.
inline std::uint32_t trigram_lengths(const TrigramLengths& t, std::uint32_t c1, std::uint32_t c2,
                                     std::uint32_t c3) noexcept {
  if ((c1 | c2 | c3) > 0x7F) return 0;
  const std::uint32_t key = pack_trigram(c1, c2, c3);
  const std::size_t slot = hash_slot(key, t.multiplier);
  return t.keys[slot] == key ? t.lengths[slot] : 0;
}

}  // namespace glyph_codec::detail
