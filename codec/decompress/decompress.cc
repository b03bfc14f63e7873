// Expands glyphs in one left-to-right pass. Glyph lead bytes are never
// continuation bytes and words are ASCII, so the order in which glyphs are
// expanded cannot change the result, and a single scan gives it exactly.
//
// The scan skips what holds no glyph a block at a time (32 bytes with AVX2,
// 16 with SSE2, 8 in portable code), copying as it goes, and looks each
// glyph up in tables made from the glyph table (decompress_tables.h). The path is
// the one cpu_dispatch picked; each narrower loop finishes what the wider one
// leaves, and a byte loop the last few bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "cpu_dispatch.h"
#include "decompress/decompress_blocks.h"
#include "decompress/decompress_portable.h"
#include "decompress/decompress_tables.h"
#include "glyph_codec.h"
#include "kernel_dispatch.h"

#if GLYPH_CODEC_WASM_SIMD128
#include "wasm/decompress_simd128.h"
#endif
#if GLYPH_CODEC_X86_64
#include "x86/decompress_x86.h"
#endif

namespace glyph_codec {
namespace {

using detail::ExpandedWord;
using detail::glyph_at;
using detail::word_of_unit;

struct DecompressKernels {
  using Portable = detail::PortableDecompress;
#if GLYPH_CODEC_X86_64
  using Sse2 = detail::Sse2Decompress;
  using Avx2 = detail::Avx2Decompress;
  using Avx512 = detail::Avx512Decompress;
#endif
#if GLYPH_CODEC_WASM_SIMD128
  using Simd128 = detail::Simd128Decompress;
#endif
};

}  // namespace

std::size_t decompressed_length_utf8(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0, total = n;
  detail::on_active_path<DecompressKernels>([&](auto k) { detail::size_utf8_all<decltype(k)>(s, n, i, total); });
  while (i < n) {
    const ExpandedWord* w = glyph_at(s + i, n - i);
    if (w) total += static_cast<std::size_t>(w->length - w->glyph_bytes);
    i += w ? w->glyph_bytes : 1;
  }
  return total;
}

std::size_t decompressed_length_bound_utf8(std::size_t length) noexcept {
  constexpr std::size_t most = static_cast<std::size_t>(-1);
  return length > most / detail::MAX_GROWTH ? most : length * detail::MAX_GROWTH;
}

std::size_t decompress_utf8(std::string_view text, char* out) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  auto* o = reinterpret_cast<unsigned char*>(out);
  std::size_t i = 0;
  detail::on_active_path<DecompressKernels>([&](auto k) { detail::expand_utf8_all<decltype(k)>(s, n, i, o); });
  while (i < n) {
    if (const ExpandedWord* w = glyph_at(s + i, n - i)) {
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
  constexpr std::size_t PIECE = std::size_t{1} << 14;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::string out;
  out.resize(n <= PIECE ? n * detail::MAX_GROWTH : n + n / 8 + PIECE * detail::MAX_GROWTH);
  std::size_t used = 0;
  for (std::size_t at = 0; at < n;) {
    std::size_t end = n - at > PIECE ? at + PIECE : n;
    while (end < n && (s[end] & 0xC0) == 0x80) ++end;
    const std::size_t room = (end - at) * detail::MAX_GROWTH;
    if (out.size() - used < room) out.resize(used + room + (n - end) + (n - end) / 8);
    used += decompress_utf8(text.substr(at, end - at), out.data() + used);
    at = end;
  }
  out.resize(used);
  return out;
}

std::size_t decompressed_length_utf16(const char16_t* text, std::size_t length,
                                      bool* fits_latin1) noexcept {
  std::size_t i = 0, total = length;
  bool narrow = true;
  detail::on_active_path<DecompressKernels>(
      [&](auto k) { detail::length_utf16_all<decltype(k)>(text, length, i, total, narrow); });
  for (; i < length; ++i) {
    if (text[i] < 0x100) continue;
    if (const ExpandedWord* w = word_of_unit(text[i])) {
      total += w->length - 1u;
    } else {
      narrow = false;
    }
  }
  *fits_latin1 = narrow;
  return total;
}

std::size_t decompress_utf16(const char16_t* text, std::size_t length, char16_t* out) noexcept {
  std::size_t i = 0;
  char16_t* o = out;
  detail::on_active_path<DecompressKernels>(
      [&](auto k) { return detail::expand_utf16_all<decltype(k)>(text, length, i, o, false); });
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
  const auto run = [&](auto k) { return detail::expand_utf16_all<decltype(k)>(text, length, i, o, stop_on_wide); };
#if GLYPH_CODEC_X86_64
  // Only the AVX-512 policy narrows a stretch first (its own entry).
  const auto narrowed = [&](auto k) {
    return detail::expand_utf16_all<decltype(k), true>(text, length, i, o, stop_on_wide);
  };
  const bool narrow = length >= detail::NARROWED_FROM ? detail::on_active_path<DecompressKernels>(narrowed)
                                                      : detail::on_active_path<DecompressKernels>(run);
#else
  const bool narrow = detail::on_active_path<DecompressKernels>(run);
#endif
  if (!narrow) return NOT_LATIN1;
  for (; i < length; ++i) {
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

std::size_t decompress_utf16_to_latin1(const char16_t* text, std::size_t length,
                                       unsigned char* out) noexcept {
  return expand_to_latin1(text, length, out, false);
}

std::size_t try_decompress_utf16_to_latin1(const char16_t* text, std::size_t length,
                                           unsigned char* out) noexcept {
  return expand_to_latin1(text, length, out, true);
}

}  // namespace glyph_codec
