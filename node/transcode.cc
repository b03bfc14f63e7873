#include "transcode.h"

#include "cpu_dispatch.h"
#include "kernel_dispatch.h"

#if GLYPH_CODEC_X86_64
#include <immintrin.h>
#endif

namespace glyph_node {
namespace {

bool is_surrogate(char16_t u) noexcept { return static_cast<unsigned>(u - 0xD800u) < 0x800u; }

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (i + len > n || s[i + 1] < lo || s[i + 1] > hi) return i;
    for (std::size_t k = 2; k < len; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return i;
    }
    i += len;
  }
  return std::nullopt;
}

namespace {

#if GLYPH_CODEC_X86_64
// Where the units before are known to hold no surrogate: this check runs on
// every argument, and almost none holds one. A unit is a surrogate when its
// top five bits are 11011.
std::size_t surrogate_free_sse2(const char16_t* units, std::size_t length) noexcept {
  const __m128i top5 = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, top5), surrogate))) break;
  }
  return i;
}

// AVX2: 64 units, four loads and one branch a step, then 16 at a time.
GLYPH_CODEC_AVX2 inline __m256i surrogates16(const char16_t* p) noexcept {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return _mm256_cmpeq_epi16(_mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xF800))),
                            _mm256_set1_epi16(static_cast<short>(0xD800)));
}

GLYPH_CODEC_AVX2 std::size_t surrogate_free_avx2(const char16_t* units, std::size_t length) noexcept {
  const auto hits = [units](std::size_t at) GLYPH_CODEC_AVX2 { return surrogates16(units + at); };
  std::size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    const __m256i any = _mm256_or_si256(_mm256_or_si256(hits(i), hits(i + 16)),
                                        _mm256_or_si256(hits(i + 32), hits(i + 48)));
    if (!_mm256_testz_si256(any, any)) break;
  }
  for (; i + 16 <= length; i += 16) {
    const __m256i h = hits(i);
    if (!_mm256_testz_si256(h, h)) break;
  }
  return i;
}
#endif

std::size_t surrogate_free_prefix(const char16_t* units, std::size_t length) noexcept {
#if GLYPH_CODEC_X86_64
  switch (glyph_codec::active_kernel_path()) {
    case glyph_codec::KernelPath::Avx2: return surrogate_free_avx2(units, length);
    case glyph_codec::KernelPath::Sse2: return surrogate_free_sse2(units, length);
    case glyph_codec::KernelPath::Scalar: break;
  }
#endif
  (void)units;
  (void)length;
  return 0;
}

}  // namespace

bool replace_lone_surrogates(char16_t* units, std::size_t length) noexcept {
  std::size_t i = surrogate_free_prefix(units, length);
  bool any = false;
  for (; i < length && !any; ++i) any = is_surrogate(units[i]);
  if (!any) return false;
  bool replaced = false;
  for (std::size_t k = 0; k < length; ++k) {
    if (!is_surrogate(units[k])) continue;
    if (units[k] < 0xDC00 && k + 1 < length && units[k + 1] >= 0xDC00 && units[k + 1] < 0xE000) {
      ++k;  // a high surrogate followed by a low one: a pair
    } else {
      units[k] = 0xFFFD;
      replaced = true;
    }
  }
  return replaced;
}

Utf16Measure measure_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Latin-1 holds every character below U+0100: lead bytes up to 0xC3.
  bool narrow = true;
  std::size_t units = 0;
  for (std::size_t i = 0; i < n; ++i) {
    narrow = narrow && p[i] < 0xC4;
    units += (p[i] & 0xC0) != 0x80;  // one unit per lead byte...
    units += p[i] >= 0xF0;           // ...two for four-byte sequences
  }
  return Utf16Measure{units, narrow};
}

void utf8_to_latin1(std::string_view text, unsigned char* out) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t o = 0;
  for (std::size_t i = 0; i < n; ++o) {
    if (p[i] < 0x80) {
      out[o] = p[i++];
    } else {
      out[o] = static_cast<unsigned char>(((p[i] & 0x1F) << 6) | (p[i + 1] & 0x3F));
      i += 2;
    }
  }
}

void utf8_to_utf16(std::string_view text, char16_t* out) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t o = 0;
  for (std::size_t i = 0; i < n;) {
    const unsigned c = p[i];
    if (c < 0x80) {
      out[o++] = static_cast<char16_t>(c);
      i += 1;
    } else if (c < 0xE0) {
      out[o++] = static_cast<char16_t>(((c & 0x1F) << 6) | (p[i + 1] & 0x3Fu));
      i += 2;
    } else if (c < 0xF0) {
      out[o++] = static_cast<char16_t>(((c & 0x0F) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu));
      i += 3;
    } else {
      const unsigned cp = ((c & 0x07) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                          (p[i + 3] & 0x3Fu);
      out[o++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out[o++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      i += 4;
    }
  }
}

}  // namespace glyph_node
