// Expands glyphs in one left-to-right pass. Glyph lead bytes are never
// continuation bytes and words are ASCII, so the order in which glyphs are
// expanded cannot change the result, and a single scan gives it exactly.
//
// The scan skips what holds no glyph a block at a time (32 bytes with AVX2,
// 16 with SSE2, 8 in portable code), copying as it goes, and looks each
// glyph up in tables made from the glyph table (glyph_lookup.h). The path is
// the one cpu_dispatch picked; each narrower loop finishes what the wider one
// leaves, and a byte loop the last few bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "cpu_dispatch.h"
#include "glyph_codec.h"
#include "glyph_lookup.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define GLYPH_DECOMPRESS_X86 1
#include <immintrin.h>
#else
#define GLYPH_DECOMPRESS_X86 0
#endif

namespace glyph_codec {
namespace {

using detail::ExpandedWord;
using detail::glyph_at;
using detail::LEAD_BYTE_A;
using detail::LEAD_BYTE_B;
using detail::WORD_ROOM;
using detail::word_of_unit;

// A word at o, as bytes or units: all WORD_ROOM of them where the output has
// room past the word (one store of fixed size), else just the word.
inline void put_word(unsigned char* o, const ExpandedWord& w, bool room) noexcept {
  // The caller must step by w.length, not by WORD_ROOM: whatever the fixed-size store puts after
  // the word is junk for the next write to cover.
  if (room) {
    std::memcpy(o, w.bytes.data(), WORD_ROOM);
  } else {
    std::memcpy(o, w.bytes.data(), w.length);
  }
}
inline void put_word(char16_t* o, const ExpandedWord& w, bool room) noexcept {
  if (room) {
    std::memcpy(o, w.units.data(), WORD_ROOM * sizeof(char16_t));
  } else {
    std::memcpy(o, w.units.data(), w.length * sizeof(char16_t));
  }
}

namespace scalar {

// BLOCK counts bytes and UNITS counts UTF-16 units of the same 8-byte load. Each namespace defines
// these two constants and the same set of helpers before it includes decompress_blocks.h, so that
// the one loop text binds to the helpers of its own width. A helper added to one namespace is
// needed in all three.
constexpr std::size_t BLOCK = 8, UNITS = 4;

// Index of the first glyph lead byte in the block, or BLOCK if there is none. The high-bit test
// only gets pure ASCII out of the way quickly; a block whose non-ASCII bytes are all of other
// kinds goes through the byte loop and still gives BLOCK.
inline std::size_t first_lead(const unsigned char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  // Lead bytes have the high bit set.
  if (!(v & 0x8080808080808080ULL)) return BLOCK;
  std::size_t k = 0;
  while (k < BLOCK && p[k] != LEAD_BYTE_A && p[k] != LEAD_BYTE_B) ++k;
  return k;
}

// Index of the first unit of 0x100 or more, or UNITS. The mask picks the high byte of each of the
// four units, and its pattern fits either byte order.
inline std::size_t first_wide(const char16_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if (!(v & 0xFF00FF00FF00FF00ULL)) return UNITS;
  std::size_t k = 0;
  while (k < UNITS && p[k] < 0x100) ++k;
  return k;
}

inline void copy_block(unsigned char* o, const unsigned char* p) noexcept { std::memcpy(o, p, BLOCK); }
inline void put_units(char16_t* o, const char16_t* p) noexcept {
  std::memcpy(o, p, UNITS * sizeof(char16_t));
}
// Narrows by keeping the low byte, so the result is exact only for units below 0x100. For wider
// units the variants differ: 0x1234 gives 0x34 here, while the saturating packs of the SIMD
// versions give 0xFF. No more than the bytes before first_wide may be relied on.
inline void put_units(unsigned char* o, const char16_t* p) noexcept {
  for (std::size_t k = 0; k < UNITS; ++k) o[k] = static_cast<unsigned char>(p[k]);
}

#include "decompress_blocks.h"

}  // namespace scalar

#if GLYPH_DECOMPRESS_X86

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2")
#endif

namespace sse2 {

constexpr std::size_t BLOCK = 16, UNITS = 8;

inline std::size_t first_lead(const unsigned char* p) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(LEAD_BYTE_A))),
                                   _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(LEAD_BYTE_B))));
  const auto m = static_cast<unsigned>(_mm_movemask_epi8(hit));
  // Bit k stands for byte k, so the lowest set bit is the first lead byte. The zero case is split
  // off because __builtin_ctz(0) is undefined.
  return m ? static_cast<std::size_t>(__builtin_ctz(m)) : BLOCK;
}

inline std::size_t first_wide(const char16_t* p) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i narrow =
      _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF00))), _mm_setzero_si128());
  // The byte mask has two bits per unit, and inverting it marks the wide ones. The AND clears the
  // upper 16 bits that the inversion sets, so that m is zero when no unit is wide.
  const auto m = ~static_cast<unsigned>(_mm_movemask_epi8(narrow)) & 0xFFFFu;
  // Halving turns a byte position into a unit index: if unit 3 is the first wide one, bits 6 and 7
  // are set, ctz gives 6 and the result is 3.
  return m ? static_cast<std::size_t>(__builtin_ctz(m)) / 2 : UNITS;
}

inline void copy_block(unsigned char* o, const unsigned char* p) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline void put_units(char16_t* o, const char16_t* p) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// Reads 16 bytes but writes only 8: the pack repeats the narrowed units in both halves and the low
// half is stored.
inline void put_units(unsigned char* o, const char16_t* p) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
}

#include "decompress_blocks.h"

}  // namespace sse2

#if defined(__clang__)
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace avx2 {

// Code in this namespace is compiled for AVX2 and would fault on a CPU without it, so it may be
// entered only behind the check of Paths::avx2.
constexpr std::size_t BLOCK = 32, UNITS = 16;

inline std::size_t first_lead(const unsigned char* p) noexcept {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hit =
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(LEAD_BYTE_A))),
                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(LEAD_BYTE_B))));
  const auto m = static_cast<unsigned>(_mm256_movemask_epi8(hit));
  return m ? static_cast<std::size_t>(__builtin_ctz(m)) : BLOCK;
}

inline std::size_t first_wide(const char16_t* p) noexcept {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i narrow = _mm256_cmpeq_epi16(
      _mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xFF00))), _mm256_setzero_si256());
  // All 32 bits of the mask are in use here, so the inversion needs no trimming as it does with
  // SSE2.
  const auto m = ~static_cast<unsigned>(_mm256_movemask_epi8(narrow));
  return m ? static_cast<std::size_t>(__builtin_ctz(m)) / 2 : UNITS;
}

inline void copy_block(unsigned char* o, const unsigned char* p) noexcept {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
inline void put_units(char16_t* o, const char16_t* p) noexcept {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
// The halves are split and packed with the 128-bit instruction because the 256-bit pack works
// within each lane and would leave the units out of order.
inline void put_units(unsigned char* o, const char16_t* p) noexcept {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                   _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

#include "decompress_blocks.h"

}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // GLYPH_DECOMPRESS_X86

// Which block loops run: the active path's and every narrower one.
struct Paths {
  bool avx2 = false, sse2 = false;
};

inline Paths paths() noexcept {
  Paths p;
#if GLYPH_DECOMPRESS_X86
  const KernelPath k = active_kernel_path();
  p.avx2 = k == KernelPath::Avx2;
  p.sse2 = p.avx2 || k == KernelPath::Sse2;
#endif
  return p;
}

}  // namespace

std::size_t decompressed_length_utf8(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // The total starts as if every byte were copied, and each glyph then adds only its growth: a
  // three-byte glyph for a five-letter word adds 2.
  std::size_t i = 0, total = n;
  // Read only inside the x86 blocks, hence the attribute for other builds.
  [[maybe_unused]] const Paths p = paths();
#if GLYPH_DECOMPRESS_X86
  // Widest first: each loop resumes at the i and total the one before it reached.
  if (p.avx2) avx2::size_utf8_blocks(s, n, i, total);
  if (p.sse2) sse2::size_utf8_blocks(s, n, i, total);
#endif
  scalar::size_utf8_blocks(s, n, i, total);
  while (i < n) {
    const ExpandedWord* w = glyph_at(s + i, n - i);
    if (w) total += static_cast<std::size_t>(w->length - w->glyph_bytes);
    i += w ? w->glyph_bytes : 1;
  }
  return total;
}

// No capacity is passed, so the caller must supply at least decompressed_length_utf8(text) bytes.
// Returns the bytes written; the tail loop adds no terminator.
std::size_t decompress_utf8(std::string_view text, char* out) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  auto* o = reinterpret_cast<unsigned char*>(out);
  std::size_t i = 0;
  [[maybe_unused]] const Paths p = paths();
#if GLYPH_DECOMPRESS_X86
  if (p.avx2) avx2::expand_utf8_blocks(s, n, i, o);
  if (p.sse2) sse2::expand_utf8_blocks(s, n, i, o);
#endif
  scalar::expand_utf8_blocks(s, n, i, o);
  while (i < n) {
    if (const ExpandedWord* w = glyph_at(s + i, n - i)) {
      // Exact length here, since the output may end right after this word.
      std::memcpy(o, w->bytes.data(), w->length);
      o += w->length;
      i += w->glyph_bytes;
    } else {
      *o++ = s[i++];
    }
  }
  return static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(out));
}

std::string decompress_text(std::string_view text) {
  // One pass, a piece at a time into room enough for the piece at its
  // largest growth, instead of a first pass that measures: the room beyond
  // the exact result is what the pieces' over-long stores may touch. Pieces
  // end before a byte that is no continuation byte, so no glyph is cut.
  constexpr std::size_t PIECE = std::size_t{1} << 16;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::string out;
  // A text of one piece gets its worst case at once and never grows. A longer one starts with an
  // estimate of one eighth growth, plus the worst case of a single piece.
  out.resize(n <= PIECE ? n * detail::MAX_GROWTH : n + n / 8 + PIECE * detail::MAX_GROWTH);
  std::size_t used = 0;
  for (std::size_t at = 0; at < n;) {
    // The loop below moves the cut past continuation bytes: if a three-byte glyph starts at at +
    // 65535, end goes from at + 65536 to at + 65538.
    std::size_t end = n - at > PIECE ? at + PIECE : n;
    while (end < n && (s[end] & 0xC0) == 0x80) ++end;
    // Computed after end has moved, so a piece stretched by a long run of continuation bytes still
    // has its full room.
    const std::size_t room = (end - at) * detail::MAX_GROWTH;
    // Growing may move the buffer, so the write pointer is taken from out.data() afresh for each
    // piece. The rest of the text is again estimated at one eighth growth.
    if (out.size() - used < room) out.resize(used + room + (n - end) + (n - end) / 8);
    used += decompress_utf8(text.substr(at, end - at), out.data() + used);
    at = end;
  }
  out.resize(used);
  return out;
}

// Returns the expanded length in units, and reports whether that expansion fits Latin-1. Glyphs do
// not count against it, because their words are ASCII; an empty text fits.
std::size_t decompressed_length_utf16(const char16_t* text, std::size_t length,
                                      bool* fits_latin1) noexcept {
  std::size_t i = 0, total = length;
  bool narrow = true;
  [[maybe_unused]] const Paths p = paths();
#if GLYPH_DECOMPRESS_X86
  if (p.avx2) avx2::length_utf16_blocks(text, length, i, total, narrow);
  if (p.sse2) sse2::length_utf16_blocks(text, length, i, total, narrow);
#endif
  scalar::length_utf16_blocks(text, length, i, total, narrow);
  for (; i < length; ++i) {
    if (text[i] < 0x100) continue;
    if (const ExpandedWord* w = word_of_unit(text[i])) {
      total += w->length - 1u;
    } else {
      // The scan goes on, as the total is still wanted.
      narrow = false;
    }
  }
  *fits_latin1 = narrow;
  return total;
}

std::size_t decompress_utf16(const char16_t* text, std::size_t length, char16_t* out) noexcept {
  std::size_t i = 0;
  char16_t* o = out;
  [[maybe_unused]] const Paths p = paths();
#if GLYPH_DECOMPRESS_X86
  // With false, a wide unit that is no glyph is copied rather than ending the loop, so the result
  // needs no check.
  if (p.avx2) avx2::expand_utf16_blocks(text, length, i, o, false);
  if (p.sse2) sse2::expand_utf16_blocks(text, length, i, o, false);
#endif
  scalar::expand_utf16_blocks(text, length, i, o, false);
  for (; i < length; ++i) {
    if (const ExpandedWord* w = word_of_unit(text[i])) {
      std::memcpy(o, w->units.data(), w->length * sizeof(char16_t));
      o += w->length;
    } else {
      *o++ = text[i];
    }
  }
  return static_cast<std::size_t>(o - out);
}

namespace {

// Both Latin-1 entry points; NOT_LATIN1 only with `stop_on_wide`.
std::size_t expand_to_latin1(const char16_t* text, std::size_t length, unsigned char* out,
                             bool stop_on_wide) noexcept {
  std::size_t i = 0;
  unsigned char* o = out;
  [[maybe_unused]] const Paths p = paths();
#if GLYPH_DECOMPRESS_X86
  // A false return means a wide unit that is no glyph was met. The output may already hold part of
  // the text by then, so callers must discard it on NOT_LATIN1.
  if (p.avx2 && !avx2::expand_utf16_blocks(text, length, i, o, stop_on_wide)) return NOT_LATIN1;
  if (p.sse2 && !sse2::expand_utf16_blocks(text, length, i, o, stop_on_wide)) return NOT_LATIN1;
#endif
  if (!scalar::expand_utf16_blocks(text, length, i, o, stop_on_wide)) return NOT_LATIN1;
  for (; i < length; ++i) {
    // Units below 0x100 skip the lookup. A wider one that is no glyph either ends the call or,
    // without stop_on_wide, loses its high byte.
    const ExpandedWord* w = text[i] < 0x100 ? nullptr : word_of_unit(text[i]);
    if (w) {
      std::memcpy(o, w->bytes.data(), w->length);
      o += w->length;
    } else if (text[i] < 0x100 || !stop_on_wide) {
      *o++ = static_cast<unsigned char>(text[i]);
    } else {
      return NOT_LATIN1;
    }
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace

// Lossless only if decompressed_length_utf16 set fits_latin1 for this text; it gives no sign of
// units it cut down.
std::size_t decompress_utf16_to_latin1(const char16_t* text, std::size_t length,
                                       unsigned char* out) noexcept {
  return expand_to_latin1(text, length, out, false);
}

// For callers that have not measured first: compare the result with NOT_LATIN1 before using it as
// a length.
std::size_t try_decompress_utf16_to_latin1(const char16_t* text, std::size_t length,
                                           unsigned char* out) noexcept {
  return expand_to_latin1(text, length, out, true);
}

}  // namespace glyph_codec
