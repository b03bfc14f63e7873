// Expands glyphs in one left-to-right pass. Glyph lead bytes are never
// continuation bytes and words are ASCII, so the order in which glyphs are
// expanded cannot change the result, and a single scan gives it exactly.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "glyph_codec.h"
#include "glyph_match.h"

namespace glyph_codec {
namespace {

// Index of the next byte that may start a glyph (0xC6 or 0xE2), or n.
inline std::size_t next_lead(const unsigned char* s, std::size_t i, std::size_t n) noexcept {
  while (i < n) {
    // Skip ASCII eight bytes at a time: glyph lead bytes have the high bit set.
    if (i + 8 <= n) {
      std::uint64_t v;
      std::memcpy(&v, s + i, 8);
      if (!(v & 0x8080808080808080ULL)) {
        i += 8;
        continue;
      }
    }
    if (s[i] == 0xE2 || s[i] == 0xC6) return i;
    ++i;
  }
  return n;
}

template <typename Sink>
inline void expand(std::string_view text, Sink&& sink) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t copied = 0;
  std::size_t i = next_lead(s, 0, n);
  while (i < n) {
    std::string_view word;
    const std::size_t g = detail::match_glyph(s + i, n - i, &word);
    if (g) {
      sink(s + copied, i - copied, word);
      i += g;
      copied = i;
    } else {
      ++i;
    }
    i = next_lead(s, i, n);
  }
  sink(s + copied, n - copied, std::string_view());
}

}  // namespace

std::size_t decompressed_length_utf8(std::string_view text) noexcept {
  std::size_t total = 0;
  expand(text, [&](const unsigned char*, std::size_t len, std::string_view word) {
    total += len + word.size();
  });
  return total;
}

std::size_t decompress_utf8(std::string_view text, char* out) noexcept {
  char* o = out;
  // memcpy's pointers must not be null even for zero bytes, and the last
  // piece's word is an empty view with a null data().
  expand(text, [&](const unsigned char* p, std::size_t len, std::string_view word) {
    if (len) std::memcpy(o, p, len);
    o += len;
    if (!word.empty()) std::memcpy(o, word.data(), word.size());
    o += word.size();
  });
  return static_cast<std::size_t>(o - out);
}

std::string decompress_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  expand(text, [&](const unsigned char* p, std::size_t len, std::string_view word) {
    out.append(reinterpret_cast<const char*>(p), len);
    out.append(word);
  });
  return out;
}

}  // namespace glyph_codec

namespace glyph_codec {
namespace {

// The word a UTF-16 unit expands to, or an empty view.
inline std::string_view word_of_unit(char16_t u) noexcept {
  switch (u) {
    case 0x0192: return "function";
    case 0x2110: return "interface";
    case 0x2111: return "implementation";
    case 0x2190: return "from";
    case 0x2192: return "for";
    case 0x21A9: return "return";
    case 0x21B9: return "let";
    case 0x21D2: return "will";
    case 0x2295: return "with";
    case 0x23F3: return "await";
    case 0x25CA: return "const";
    case 0x2681: return "database";
    case 0x268D: return "service";
    case 0x26A1: return "async";
    case 0x2713: return "have";
    case 0x27F2: return "the";
    case 0x27F3: return "been";
    case 0x27F5: return "import";
    case 0x27F6: return "export";
    default: return {};
  }
}

// Index of the next unit at or above 0x100 (every glyph is), or n.
inline std::size_t next_wide(const char16_t* s, std::size_t i, std::size_t n) noexcept {
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i zero = _mm_setzero_si128();
  while (i + 8 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const auto narrow = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero)));
    if (narrow != 0xFFFFu) return i + static_cast<std::size_t>(__builtin_ctz(~narrow)) / 2;
    i += 8;
  }
#else
  while (i + 4 <= n) {
    std::uint64_t v;
    std::memcpy(&v, s + i, 8);
    if (v & 0xFF00FF00FF00FF00ULL) break;
    i += 4;
  }
#endif
  while (i < n && s[i] < 0x100) ++i;
  return i;
}

// Calls sink(piece, length, word) for each stretch of units before a glyph
// and that glyph's word, then for the rest with an empty word; tells whether
// every unit that stays is below 0x100.
template <typename Sink>
inline bool expand_units(const char16_t* s, std::size_t n, Sink&& sink) noexcept {
  std::size_t copied = 0;
  bool narrow = true;
  for (std::size_t i = next_wide(s, 0, n); i < n; i = next_wide(s, i, n)) {
    const std::string_view word = word_of_unit(s[i]);
    if (!word.empty()) {
      sink(s + copied, i - copied, word);
      copied = i + 1;
    } else {
      narrow = false;
    }
    ++i;
  }
  sink(s + copied, n - copied, std::string_view());
  return narrow;
}

}  // namespace

std::size_t decompressed_length_utf16(const char16_t* text, std::size_t length,
                                      bool* fits_latin1) noexcept {
  std::size_t total = 0;
  *fits_latin1 = expand_units(text, length, [&](const char16_t*, std::size_t len, std::string_view word) {
    total += len + word.size();
  });
  return total;
}

std::size_t decompress_utf16(const char16_t* text, std::size_t length, char16_t* out) noexcept {
  char16_t* o = out;
  expand_units(text, length, [&](const char16_t* p, std::size_t len, std::string_view word) {
    if (len) std::memcpy(o, p, len * sizeof(char16_t));
    o += len;
    for (char c : word) *o++ = static_cast<char16_t>(c);
  });
  return static_cast<std::size_t>(o - out);
}

std::size_t decompress_utf16_to_latin1(const char16_t* text, std::size_t length,
                                       unsigned char* out) noexcept {
  unsigned char* o = out;
  expand_units(text, length, [&](const char16_t* p, std::size_t len, std::string_view word) {
    for (std::size_t j = 0; j < len; ++j) o[j] = static_cast<unsigned char>(p[j]);
    o += len;
    if (!word.empty()) std::memcpy(o, word.data(), word.size());
    o += word.size();
  });
  return static_cast<std::size_t>(o - out);
}

}  // namespace glyph_codec
