// Internal: the x86-64 classifiers of the compression kernel (the
// policies of compress_blocks.h). SSE2 is in every x86-64 CPU; AVX2 and
// AVX-512 are not, so their functions carry the target attributes of
// kernel_dispatch.h.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "compress/compress_portable.h"
#include "compress/compress_tables.h"
#include "kernel_dispatch.h"

namespace glyph_codec::detail {

// Eight UTF-16 units as bytes: the pack saturates, so a unit above 0xFF
// becomes 0xFF or 0, never a letter or a delimiter.
inline std::uint64_t packed_key8(const char16_t* p) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(v, v)));
}

// SSE2: four 16-byte compares per mask; the fingerprints are left to the
// scalar check (SSE2 has no byte shuffle).
struct Sse2Compress {
  struct Carry {};
  static constexpr bool kFingerprint = false;

  static void classify16(__m128i v, unsigned k, UnitMasks& m) noexcept {
    const __m128i space = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
    const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
    const __m128i open = _mm_cmpeq_epi8(v, _mm_set1_epi8('('));
    // ")" differs from "(" in the low bit, "," from "." in bit 1.
    const __m128i paren = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(1)), _mm_set1_epi8(')'));
    const __m128i stop = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFD))), _mm_set1_epi8(','));
    const __m128i close = _mm_or_si128(_mm_andnot_si128(open, paren), stop);
    const __m128i x = _mm_sub_epi8(v, _mm_set1_epi8('a'));
    const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(25)), x);
    const auto bits = [k](__m128i c) {
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(c))) << (16 * k);
    };
    m.spaces |= bits(space);
    m.line_feeds |= bits(lf);
    m.openers |= bits(open);
    m.closers |= bits(close);
    m.letters |= bits(letter);
  }

  static UnitMasks classify(const unsigned char* p, Carry&) noexcept {
    UnitMasks m;
    m.endings = ~std::uint64_t{0};
    for (unsigned k = 0; k < 4; ++k)
      classify16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + k), k, m);
    return m;
  }

  static UnitMasks classify(const char16_t* p, Carry&) noexcept {
    UnitMasks m;
    m.endings = ~std::uint64_t{0};
    for (unsigned k = 0; k < 4; ++k) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + 2 * k);
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + 2 * k + 1);
      classify16(_mm_packus_epi16(a, b), k, m);
    }
    return m;
  }

  static std::uint64_t key8(const char16_t* p) noexcept { return packed_key8(p); }

  // 64 Latin-1 units widened to UTF-16, for the scan's copies ahead.
  static void widen_64(char16_t* o, const unsigned char* p) noexcept {
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * k), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * k + 8), _mm_unpackhi_epi8(v, zero));
    }
  }
};

// AVX2: 32 bytes per compare, and the fingerprints by nibble shuffles of the
// bytes up to three places back (the 16 bytes before each vector come from
// the previous one, carried across blocks). The fingerprint of beginnings is
// asked for only by a block with a "(" in reach, which few blocks have.
struct Avx2Compress {
  struct Carry {
    __m256i before;  // the 32 bytes before v0 (as bytes), zero before the text
    __m256i v0, v1;  // this block's 64 bytes
  };
  static constexpr bool kFingerprint = true;

  GLYPH_CODEC_AVX2 static __m256i table(const unsigned char* t) noexcept {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
  }

  // Bytes k places back: lane 0 takes its first k from the carried vector.
  template <int K>
  GLYPH_CODEC_AVX2 static __m256i back(__m256i v, __m256i straddle) noexcept {
    return _mm256_alignr_epi8(v, straddle, 16 - K);
  }

  // [previous high lane, v low lane]: the source of the bytes before v.
  GLYPH_CODEC_AVX2 static __m256i straddle(__m256i v, __m256i previous) noexcept {
    return _mm256_permute2x128_si256(previous, v, 0x21);
  }

  // The buckets of fingerprint f that byte b allows at place t of a trigram.
  GLYPH_CODEC_AVX2 static __m256i lookup(const Fingerprint& f, __m256i b, int t) noexcept {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i lo = _mm256_and_si256(b, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(b, 4), nibble);
    return _mm256_and_si256(_mm256_shuffle_epi8(table(f.low[t]), lo), _mm256_shuffle_epi8(table(f.high[t]), hi));
  }

  // The low nibble alone: at the first letter of an ending, where the masks
  // already say it is a letter (high nibble 6 or 7), the high nibble rules
  // out almost nothing more on real text (docs/performance.md).
  GLYPH_CODEC_AVX2 static __m256i lookup_low(const Fingerprint& f, __m256i b, int t) noexcept {
    return _mm256_shuffle_epi8(table(f.low[t]), _mm256_and_si256(b, _mm256_set1_epi8(0x0F)));
  }

  GLYPH_CODEC_AVX2 static std::uint64_t bits(__m256i c, unsigned k) noexcept {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(c))) << (32 * k);
  }

  GLYPH_CODEC_AVX2 static std::uint64_t ending_bits(__m256i v, __m256i previous, unsigned k) noexcept {
    const __m256i st = straddle(v, previous);
    const __m256i ending = _mm256_and_si256(
        _mm256_and_si256(lookup(ENDINGS, back<1>(v, st), 0), lookup(ENDINGS, back<2>(v, st), 1)),
        lookup_low(ENDINGS, back<3>(v, st), 2));
    return bits(_mm256_cmpeq_epi8(ending, _mm256_setzero_si256()), k);
  }

  GLYPH_CODEC_AVX2 static std::uint64_t beginning_bits(__m256i v, __m256i previous, unsigned k) noexcept {
    const __m256i st = straddle(v, previous);
    const __m256i beginning = _mm256_and_si256(
        _mm256_and_si256(lookup(BEGINNINGS, v, 0), lookup(BEGINNINGS, back<1>(v, st), 1)),
        lookup(BEGINNINGS, back<2>(v, st), 2));
    return bits(_mm256_cmpeq_epi8(beginning, _mm256_setzero_si256()), k);
  }

  GLYPH_CODEC_AVX2 static void classify32(__m256i v, unsigned k, UnitMasks& m) noexcept {
    const __m256i space = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(' '));
    const __m256i lf = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'));
    const __m256i open = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('('));
    const __m256i paren = _mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(1)), _mm256_set1_epi8(')'));
    const __m256i stop =
        _mm256_cmpeq_epi8(_mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xFD))), _mm256_set1_epi8(','));
    const __m256i close = _mm256_or_si256(_mm256_andnot_si256(open, paren), stop);
    const __m256i x = _mm256_sub_epi8(v, _mm256_set1_epi8('a'));
    const __m256i letter = _mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(25)), x);
    m.spaces |= bits(space, k);
    m.line_feeds |= bits(lf, k);
    m.openers |= bits(open, k);
    m.closers |= bits(close, k);
    m.letters |= bits(letter, k);
  }

  GLYPH_CODEC_AVX2 static UnitMasks classify_vectors(__m256i v0, __m256i v1, Carry& carry) noexcept {
    carry.before = carry.v1;
    carry.v0 = v0;
    carry.v1 = v1;
    UnitMasks m;
    classify32(v0, 0, m);
    classify32(v1, 1, m);
    m.endings = ~(ending_bits(v0, carry.before, 0) | ending_bits(v1, v0, 1));
    return m;
  }

  GLYPH_CODEC_AVX2 static UnitMasks classify(const unsigned char* p, Carry& carry) noexcept {
    return classify_vectors(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p) + 1), carry);
  }

  // Bit k set where the units k-2, k-1, k of the last block classified pass
  // the fingerprint of word beginnings.
  GLYPH_CODEC_AVX2 static std::uint64_t beginnings(const Carry& carry) noexcept {
    return ~(beginning_bits(carry.v0, carry.before, 0) | beginning_bits(carry.v1, carry.v0, 1));
  }

  GLYPH_CODEC_AVX2 static __m256i pack32(const char16_t* p) noexcept {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p) + 1);
    // The pack works within 128-bit lanes; the permute puts the quarters back in order.
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
  }

  GLYPH_CODEC_AVX2 static UnitMasks classify(const char16_t* p, Carry& carry) noexcept {
    return classify_vectors(pack32(p), pack32(p + 32), carry);
  }

  // 64 Latin-1 units widened to UTF-16, for the scan's copies ahead.
  GLYPH_CODEC_AVX2 static void widen_64(char16_t* o, const unsigned char* p) noexcept {
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 16 * k), _mm256_cvtepu8_epi16(v));
    }
  }

  static std::uint64_t key8(const char16_t* p) noexcept { return packed_key8(p); }
};

// AVX-512 (BW, VBMI): one 64-byte vector per block, each class a compare
// straight into a mask register. The bytes up to three places back come
// from one two-source byte permute of the block and the one before it, where
// AVX2 needs a lane permute and an align per distance.
struct Avx512Compress {
  struct Carry {
    __m512i before;  // the 64 bytes before v (as bytes), zero before the text
    __m512i v;       // this block's 64 bytes
  };
  static constexpr bool kFingerprint = true;
  static constexpr bool kCopyAhead = true;  // a block is one 64-byte store

  // The zero-masking forms, whose unmasked ones GCC warns about (an
  // undefined source operand).
  GLYPH_CODEC_AVX512 static __m512i table(const unsigned char* t) noexcept {
    return _mm512_maskz_broadcast_i32x4(static_cast<__mmask16>(0xFFFF),
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(t)));
  }

  // Byte j of the result is byte j - K of the 128 bytes [before, v]: index
  // (j - K) mod 128 picks v below 64, `before` from 64 on.
  template <int K>
  GLYPH_CODEC_AVX512 static __m512i back(__m512i v, __m512i before) noexcept {
    static constexpr std::array<unsigned char, 64> index = [] {
      std::array<unsigned char, 64> x{};
      for (int j = 0; j < 64; ++j) x[static_cast<std::size_t>(j)] = static_cast<unsigned char>((j - K) & 0x7F);
      return x;
    }();
    return _mm512_permutex2var_epi8(v, _mm512_loadu_si512(index.data()), before);
  }

  // The buckets of fingerprint f that byte b allows at place t of a trigram.
  GLYPH_CODEC_AVX512 static __m512i lookup(const Fingerprint& f, __m512i b, int t) noexcept {
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i lo = _mm512_and_si512(b, nibble);
    const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(b, 4), nibble);
    return _mm512_and_si512(_mm512_shuffle_epi8(table(f.low[t]), lo), _mm512_shuffle_epi8(table(f.high[t]), hi));
  }

  // The low nibble alone at the first letter of an ending (see Avx2Compress).
  GLYPH_CODEC_AVX512 static __m512i lookup_low(const Fingerprint& f, __m512i b, int t) noexcept {
    return _mm512_shuffle_epi8(table(f.low[t]), _mm512_and_si512(b, _mm512_set1_epi8(0x0F)));
  }

  GLYPH_CODEC_AVX512 static UnitMasks classify_vector(__m512i v, Carry& carry) noexcept {
    carry.before = carry.v;
    carry.v = v;
    UnitMasks m;
    m.spaces = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' '));
    m.line_feeds = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
    m.openers = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('('));
    // ")" differs from "(" in the low bit, "," from "." in bit 1.
    const std::uint64_t paren = _mm512_cmpeq_epi8_mask(_mm512_or_si512(v, _mm512_set1_epi8(1)), _mm512_set1_epi8(')'));
    const std::uint64_t stop = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xFD))),
                                                      _mm512_set1_epi8(','));
    m.closers = (paren & ~m.openers) | stop;
    m.letters = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('a')), _mm512_set1_epi8(26));
    const __m512i ending = _mm512_and_si512(_mm512_and_si512(lookup(ENDINGS, back<1>(v, carry.before), 0),
                                                             lookup(ENDINGS, back<2>(v, carry.before), 1)),
                                            lookup_low(ENDINGS, back<3>(v, carry.before), 2));
    m.endings = _mm512_test_epi8_mask(ending, ending);
    return m;
  }

  GLYPH_CODEC_AVX512 static UnitMasks classify(const unsigned char* p, Carry& carry) noexcept {
    return classify_vector(_mm512_loadu_si512(p), carry);
  }

  // 64 units as bytes: the pack works within 128-bit lanes, the permute puts
  // the eight-byte quarters back in order (zero-masking, as in table()).
  GLYPH_CODEC_AVX512 static UnitMasks classify(const char16_t* p, Carry& carry) noexcept {
    const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 32);
    const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
    return classify_vector(_mm512_maskz_permutexvar_epi64(static_cast<__mmask8>(0xFF), order, _mm512_packus_epi16(a, b)), carry);
  }

  // Bit k set where the units k-2, k-1, k of the last block classified pass
  // the fingerprint of word beginnings.
  GLYPH_CODEC_AVX512 static std::uint64_t beginnings(const Carry& carry) noexcept {
    const __m512i beginning = _mm512_and_si512(_mm512_and_si512(lookup(BEGINNINGS, carry.v, 0),
                                                                lookup(BEGINNINGS, back<1>(carry.v, carry.before), 1)),
                                               lookup(BEGINNINGS, back<2>(carry.v, carry.before), 2));
    return _mm512_test_epi8_mask(beginning, beginning);
  }

  static std::uint64_t key8(const char16_t* p) noexcept { return packed_key8(p); }

  // 64 Latin-1 units widened to UTF-16, for the scan's copies ahead.
  GLYPH_CODEC_AVX512 static void widen_64(char16_t* o, const unsigned char* p) noexcept {
    const __m512i lo = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    const __m512i hi = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
    _mm512_storeu_si512(o, lo);
    _mm512_storeu_si512(o + 32, hi);
  }
};

}  // namespace glyph_codec::detail
