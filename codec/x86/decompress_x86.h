// Internal: the x86-64 block primitives of decompression (the policies of
// decompress_blocks.h): 16 bytes a step with SSE2, 32 with AVX2 and 64 with
// AVX-512, whose functions carry the target attributes of kernel_dispatch.h.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "decompress/decompress_portable.h"
#include "decompress/decompress_tables.h"
#include "kernel_dispatch.h"

namespace glyph_codec::detail {

struct Sse2Decompress {
  using Narrower = PortableDecompress;
  static constexpr std::size_t BLOCK = 16, UNITS = 8;

  static std::size_t first_lead(const unsigned char* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(LEAD_BYTE_A))),
                                     _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(LEAD_BYTE_B))));
    const auto m = static_cast<unsigned>(_mm_movemask_epi8(hit));
    return m ? static_cast<std::size_t>(std::countr_zero(m)) : BLOCK;
  }

  static std::size_t first_wide(const char16_t* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i narrow =
        _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF00))), _mm_setzero_si128());
    const auto m = ~static_cast<unsigned>(_mm_movemask_epi8(narrow)) & 0xFFFFu;
    return m ? static_cast<std::size_t>(std::countr_zero(m)) / 2 : UNITS;
  }

  static void copy_block(unsigned char* o, const unsigned char* p) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static void put_units(char16_t* o, const char16_t* p) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static void put_units(unsigned char* o, const char16_t* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
  }
};

struct Avx2Decompress {
  using Narrower = Sse2Decompress;
  static constexpr std::size_t BLOCK = 32, UNITS = 16;

  GLYPH_CODEC_AVX2 static std::size_t first_lead(const unsigned char* p) noexcept {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hit =
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(LEAD_BYTE_A))),
                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(LEAD_BYTE_B))));
    const auto m = static_cast<unsigned>(_mm256_movemask_epi8(hit));
    return m ? static_cast<std::size_t>(std::countr_zero(m)) : BLOCK;
  }

  // The loops over listed lead bytes (decompress_blocks.h), with four
  // 32-byte stores a span: spans of prose are seldom longer, and fewer
  // stores leave more spans to the loop. Only AVX2 takes these loops: with
  // sixteen-byte stores they lose to the block loop, so SSE2 keeps that
  // (docs/performance.md has the measurements).
  static constexpr std::size_t SPAN = 128;

  GLYPH_CODEC_AVX2 static std::uint32_t lead_mask32(const unsigned char* p) noexcept {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hit =
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(LEAD_BYTE_A))),
                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(LEAD_BYTE_B))));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
  }
  GLYPH_CODEC_AVX2 static std::uint64_t lead_mask(const unsigned char* p) noexcept {
    return lead_mask32(p) | static_cast<std::uint64_t>(lead_mask32(p + 32)) << 32;
  }

  GLYPH_CODEC_AVX2 static std::size_t first_wide(const char16_t* p) noexcept {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i narrow = _mm256_cmpeq_epi16(
        _mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xFF00))), _mm256_setzero_si256());
    const auto m = ~static_cast<unsigned>(_mm256_movemask_epi8(narrow));
    return m ? static_cast<std::size_t>(std::countr_zero(m)) / 2 : UNITS;
  }

  GLYPH_CODEC_AVX2 static void copy_block(unsigned char* o, const unsigned char* p) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  GLYPH_CODEC_AVX2 static void put_units(char16_t* o, const char16_t* p) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  GLYPH_CODEC_AVX2 static void put_units(unsigned char* o, const char16_t* p) noexcept {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                     _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
  }
};

// AVX-512 (BW): 64 bytes a step, the lead bytes of a whole block one
// compare into a mask register.
struct Avx512Decompress {
  using Narrower = Avx2Decompress;
  static constexpr std::size_t BLOCK = 64, UNITS = 32;
  // One 64-byte store a span: more spans go to the loop than with two, and
  // that measured faster (docs/performance.md).
  static constexpr std::size_t SPAN = 64;

  GLYPH_CODEC_AVX512 static std::uint64_t lead_mask(const unsigned char* p) noexcept {
    const __m512i v = _mm512_loadu_si512(p);
    return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(LEAD_BYTE_A))) |
           _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(LEAD_BYTE_B)));
  }

  GLYPH_CODEC_AVX512 static std::size_t first_lead(const unsigned char* p) noexcept {
    const std::uint64_t m = lead_mask(p);
    return m ? static_cast<std::size_t>(std::countr_zero(m)) : BLOCK;
  }

  // The loops over wide units: one 32-unit store a span (half the spans of
  // compressed prose are longer; two stores a span measured slower).
  static constexpr std::size_t UNIT_SPAN = 32;

  GLYPH_CODEC_AVX512 static std::uint64_t wide_mask(const char16_t* p) noexcept {
    const __m512i high_byte = _mm512_set1_epi16(static_cast<short>(0xFF00));
    // Both halves joined in a mask register: fewer steps than in a general one.
    return _cvtmask64_u64(_mm512_kunpackd(_mm512_test_epi16_mask(_mm512_loadu_si512(p + 32), high_byte),
                                          _mm512_test_epi16_mask(_mm512_loadu_si512(p), high_byte)));
  }

  GLYPH_CODEC_AVX512 static std::uint64_t narrow_mask(const char16_t* p, unsigned char* out) noexcept {
    const __m512i high_byte = _mm512_set1_epi16(static_cast<short>(0xFF00));
    // The even bytes of the two vectors: each unit's low byte, in order.
    const __m512i low_bytes = _mm512_set_epi8(
        126, 124, 122, 120, 118, 116, 114, 112, 110, 108, 106, 104, 102, 100, 98, 96, 94, 92, 90, 88, 86, 84, 82,
        80, 78, 76, 74, 72, 70, 68, 66, 64, 62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30, 28,
        26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i a = _mm512_loadu_si512(p);
    const __m512i b = _mm512_loadu_si512(p + 32);
    _mm512_storeu_si512(out, _mm512_permutex2var_epi8(a, low_bytes, b));
    return _cvtmask64_u64(_mm512_kunpackd(_mm512_test_epi16_mask(b, high_byte), _mm512_test_epi16_mask(a, high_byte)));
  }
  GLYPH_CODEC_AVX512 static void copy_bytes64(unsigned char* o, const unsigned char* p) noexcept {
    _mm512_storeu_si512(o, _mm512_loadu_si512(p));
  }

  GLYPH_CODEC_AVX512 static std::size_t first_wide(const char16_t* p) noexcept {
    const std::uint32_t m = _mm512_test_epi16_mask(_mm512_loadu_si512(p), _mm512_set1_epi16(static_cast<short>(0xFF00)));
    return m ? static_cast<std::size_t>(std::countr_zero(m)) : UNITS;
  }

  GLYPH_CODEC_AVX512 static void copy_block(unsigned char* o, const unsigned char* p) noexcept {
    _mm512_storeu_si512(o, _mm512_loadu_si512(p));
  }
  GLYPH_CODEC_AVX512 static void put_units(char16_t* o, const char16_t* p) noexcept {
    _mm512_storeu_si512(o, _mm512_loadu_si512(p));
  }
  GLYPH_CODEC_AVX512 static void put_units(unsigned char* o, const char16_t* p) noexcept {
    // The zero-masking form, whose unmasked one GCC warns about (an undefined
    // source operand).
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                        _mm512_maskz_cvtusepi16_epi8(~__mmask32{0}, _mm512_loadu_si512(p)));
  }
};

}  // namespace glyph_codec::detail
