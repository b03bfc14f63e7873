// Internal: the x86-64 policies of the lone-surrogate scan
// (surrogates_blocks.h): eight units a step with SSE2; with AVX2, whose
// functions carry the target attribute of kernel_dispatch.h, 64 units (four
// loads and one branch) a step, then 16.
#pragma once

#include <immintrin.h>

#include <cstddef>

#include "kernel_dispatch.h"

namespace glyph_codec::detail {

struct Sse2Surrogates {
  static std::size_t surrogate_free(const char16_t* units, std::size_t length) noexcept {
    const __m128i top5 = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, top5), surrogate))) break;
    }
    return i;
  }
};

struct Avx2Surrogates {
  GLYPH_CODEC_AVX2 static __m256i surrogates16(const char16_t* p) noexcept {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_cmpeq_epi16(_mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xF800))),
                              _mm256_set1_epi16(static_cast<short>(0xD800)));
  }

  GLYPH_CODEC_AVX2 static std::size_t surrogate_free(const char16_t* units, std::size_t length) noexcept {
    std::size_t i = 0;
    for (; i + 64 <= length; i += 64) {
      const __m256i any = _mm256_or_si256(_mm256_or_si256(surrogates16(units + i), surrogates16(units + i + 16)),
                                          _mm256_or_si256(surrogates16(units + i + 32), surrogates16(units + i + 48)));
      if (!_mm256_testz_si256(any, any)) break;
    }
    for (; i + 16 <= length; i += 16) {
      const __m256i h = surrogates16(units + i);
      if (!_mm256_testz_si256(h, h)) break;
    }
    return i;
  }
};

}  // namespace glyph_codec::detail
