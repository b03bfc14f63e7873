// Internal: the WebAssembly SIMD128 classifier of the compression kernel
// (a policy of compress/compress_blocks.h): the AVX2 classifier's steps on
// 16-byte vectors, the fingerprints by nibble swizzles. The swizzle gives 0
// for an index of 16 or more where pshufb looks at the high bit; the indices
// here are nibbles, below 16, so the two agree.
#pragma once

#include <wasm_simd128.h>

#include <cstddef>
#include <cstdint>

#include "compress/compress_portable.h"
#include "compress/compress_tables.h"

namespace glyph_codec::detail {

struct Simd128Compress {
  struct Carry {
    v128_t before;  // the 16 bytes before v[0] (as bytes), zero before the text
    v128_t v[4];    // this block's 64 bytes
  };
  static constexpr bool kFingerprint = true;

  static v128_t table(const unsigned char* t) noexcept { return wasm_v128_load(t); }

  // The bytes K places back: the first K from the vector before.
  template <int K>
  static v128_t back(v128_t v, v128_t previous) noexcept {
    return wasm_i8x16_shuffle(previous, v, 16 - K, 17 - K, 18 - K, 19 - K, 20 - K, 21 - K, 22 - K, 23 - K,
                              24 - K, 25 - K, 26 - K, 27 - K, 28 - K, 29 - K, 30 - K, 31 - K);
  }

  // The buckets of fingerprint f that byte b allows at place t of a trigram.
  static v128_t lookup(const Fingerprint& f, v128_t b, int t) noexcept {
    const v128_t nibble = wasm_i8x16_splat(0x0F);
    return wasm_v128_and(wasm_i8x16_swizzle(table(f.low[t]), wasm_v128_and(b, nibble)),
                         wasm_i8x16_swizzle(table(f.high[t]), wasm_u8x16_shr(b, 4)));
  }

  // The low nibble alone, at the first letter of an ending (see Avx2Compress).
  static v128_t lookup_low(const Fingerprint& f, v128_t b, int t) noexcept {
    return wasm_i8x16_swizzle(table(f.low[t]), wasm_v128_and(b, wasm_i8x16_splat(0x0F)));
  }

  static std::uint64_t bits(v128_t c, unsigned k) noexcept {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(wasm_i8x16_bitmask(c))) << (16 * k);
  }

  static std::uint64_t ending_bits(v128_t v, v128_t previous, unsigned k) noexcept {
    const v128_t ending =
        wasm_v128_and(wasm_v128_and(lookup(ENDINGS, back<1>(v, previous), 0), lookup(ENDINGS, back<2>(v, previous), 1)),
                      lookup_low(ENDINGS, back<3>(v, previous), 2));
    return bits(wasm_i8x16_eq(ending, wasm_i8x16_splat(0)), k);
  }

  static std::uint64_t beginning_bits(v128_t v, v128_t previous, unsigned k) noexcept {
    const v128_t beginning =
        wasm_v128_and(wasm_v128_and(lookup(BEGINNINGS, v, 0), lookup(BEGINNINGS, back<1>(v, previous), 1)),
                      lookup(BEGINNINGS, back<2>(v, previous), 2));
    return bits(wasm_i8x16_eq(beginning, wasm_i8x16_splat(0)), k);
  }

  static void classify16(v128_t v, unsigned k, UnitMasks& m) noexcept {
    const v128_t space = wasm_i8x16_eq(v, wasm_i8x16_splat(' '));
    const v128_t lf = wasm_i8x16_eq(v, wasm_i8x16_splat('\n'));
    const v128_t open = wasm_i8x16_eq(v, wasm_i8x16_splat('('));
    // "," differs from "." in bit 1.
    const v128_t stop =
        wasm_i8x16_eq(wasm_v128_and(v, wasm_i8x16_splat(static_cast<char>(0xFD))), wasm_i8x16_splat(','));
    const v128_t close = wasm_v128_or(wasm_i8x16_eq(v, wasm_i8x16_splat(')')), stop);
    // 'a' to 'z' moved to -128 to -103: a signed comparison, one instruction
    // where engines lower an unsigned one to four.
    const v128_t letter = wasm_i8x16_lt(wasm_i8x16_add(v, wasm_i8x16_splat(static_cast<char>(0x80 - 'a'))),
                                        wasm_i8x16_splat(static_cast<char>(-128 + 26)));
    m.spaces |= bits(space, k);
    m.line_feeds |= bits(lf, k);
    m.openers |= bits(open, k);
    m.closers |= bits(close, k);
    m.letters |= bits(letter, k);
  }

  static UnitMasks classify_vectors(Carry& carry) noexcept {
    UnitMasks m;
    std::uint64_t misses = 0;
    v128_t previous = carry.before;
    for (unsigned k = 0; k < 4; ++k) {
      classify16(carry.v[k], k, m);
      misses |= ending_bits(carry.v[k], previous, k);
      previous = carry.v[k];
    }
    m.endings = ~misses;
    return m;
  }

  static UnitMasks classify(const unsigned char* p, Carry& carry) noexcept {
    carry.before = carry.v[3];
    for (unsigned k = 0; k < 4; ++k) carry.v[k] = wasm_v128_load(p + 16 * k);
    return classify_vectors(carry);
  }

  // Sixteen UTF-16 units as bytes: the narrowing saturates, so a unit above
  // 0xFF becomes 0xFF or 0, never a letter or a delimiter.
  static v128_t narrow16(const char16_t* p) noexcept {
    return wasm_u8x16_narrow_i16x8(wasm_v128_load(p), wasm_v128_load(p + 8));
  }

  static UnitMasks classify(const char16_t* p, Carry& carry) noexcept {
    carry.before = carry.v[3];
    for (unsigned k = 0; k < 4; ++k) carry.v[k] = narrow16(p + 16 * k);
    return classify_vectors(carry);
  }

  // Bit k set where the units k-2, k-1, k of the last block classified pass
  // the fingerprint of word beginnings.
  static std::uint64_t beginnings(const Carry& carry) noexcept {
    std::uint64_t misses = beginning_bits(carry.v[0], carry.before, 0);
    for (unsigned k = 1; k < 4; ++k) misses |= beginning_bits(carry.v[k], carry.v[k - 1], k);
    return ~misses;
  }

  static std::uint64_t key8(const char16_t* p) noexcept {
    const v128_t v = wasm_v128_load(p);
    return static_cast<std::uint64_t>(wasm_i64x2_extract_lane(wasm_u8x16_narrow_i16x8(v, v), 0));
  }
};

}  // namespace glyph_codec::detail
