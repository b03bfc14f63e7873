// Internal: the x86-64 policies of the lone-surrogate scan
// (surrogates_blocks.h): eight units a step with SSE2; with AVX2, whose
// functions carry the target attribute of kernel_dispatch.h, 16 a step, and
// 64 (four loads and one branch) while no surrogate turns up. The masks come
// from movemask of 16-bit compares: two bits per unit.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernel_dispatch.h"

namespace glyph_codec::detail {

struct Sse2Surrogates {
  static constexpr std::size_t UNITS = 8;
  static constexpr unsigned BITS = 2;

  static __m128i load(const char16_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

  static std::size_t surrogate_free(const char16_t* p, std::size_t length) noexcept {
    const __m128i top5 = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    std::size_t i = 0;
    for (; i + UNITS <= length; i += UNITS) {
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(load(p + i), top5), surrogate))) break;
    }
    return i;
  }

  static void masks(const char16_t* p, std::uint64_t& high, std::uint64_t& low) noexcept {
    const __m128i top6 = _mm_and_si128(load(p), _mm_set1_epi16(static_cast<short>(0xFC00)));
    high = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(top6, _mm_set1_epi16(static_cast<short>(0xD800)))));
    low = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(top6, _mm_set1_epi16(static_cast<short>(0xDC00)))));
  }
};

struct Avx2Surrogates {
  static constexpr std::size_t UNITS = 16;
  static constexpr unsigned BITS = 2;

  GLYPH_CODEC_AVX2 static __m256i load(const char16_t* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }

  GLYPH_CODEC_AVX2 static __m256i surrogates16(const char16_t* p) noexcept {
    return _mm256_cmpeq_epi16(_mm256_and_si256(load(p), _mm256_set1_epi16(static_cast<short>(0xF800))),
                              _mm256_set1_epi16(static_cast<short>(0xD800)));
  }

  GLYPH_CODEC_AVX2 static std::size_t surrogate_free(const char16_t* p, std::size_t length) noexcept {
    std::size_t i = 0;
    for (; i + 64 <= length; i += 64) {
      const __m256i any = _mm256_or_si256(_mm256_or_si256(surrogates16(p + i), surrogates16(p + i + 16)),
                                          _mm256_or_si256(surrogates16(p + i + 32), surrogates16(p + i + 48)));
      if (!_mm256_testz_si256(any, any)) break;
    }
    for (; i + UNITS <= length; i += UNITS) {
      const __m256i h = surrogates16(p + i);
      if (!_mm256_testz_si256(h, h)) break;
    }
    return i;
  }

  GLYPH_CODEC_AVX2 static void masks(const char16_t* p, std::uint64_t& high, std::uint64_t& low) noexcept {
    const __m256i top6 = _mm256_and_si256(load(p), _mm256_set1_epi16(static_cast<short>(0xFC00)));
    high = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi16(top6, _mm256_set1_epi16(static_cast<short>(0xD800)))));
    low = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi16(top6, _mm256_set1_epi16(static_cast<short>(0xDC00)))));
  }
};

}  // namespace glyph_codec::detail
