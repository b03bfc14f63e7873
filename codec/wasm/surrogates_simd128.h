// Internal: the WebAssembly SIMD128 policy of the lone-surrogate scan
// (surrogates/surrogates_blocks.h): eight units a step, 32 while no
// surrogate turns up. The masks are one bit per unit.
#pragma once

#include <wasm_simd128.h>

#include <cstddef>
#include <cstdint>

namespace glyph_codec::detail {

struct Simd128Surrogates {
  static constexpr std::size_t UNITS = 8;
  static constexpr unsigned BITS = 1;

  static v128_t surrogates8(const char16_t* p) noexcept {
    return wasm_i16x8_eq(wasm_v128_and(wasm_v128_load(p), wasm_i16x8_splat(static_cast<short>(0xF800))),
                         wasm_i16x8_splat(static_cast<short>(0xD800)));
  }

  static std::size_t surrogate_free(const char16_t* p, std::size_t length) noexcept {
    std::size_t i = 0;
    for (; i + 32 <= length; i += 32) {
      const v128_t any = wasm_v128_or(wasm_v128_or(surrogates8(p + i), surrogates8(p + i + 8)),
                                      wasm_v128_or(surrogates8(p + i + 16), surrogates8(p + i + 24)));
      if (wasm_v128_any_true(any)) break;
    }
    for (; i + UNITS <= length; i += UNITS) {
      if (wasm_v128_any_true(surrogates8(p + i))) break;
    }
    return i;
  }

  static void masks(const char16_t* p, std::uint64_t& high, std::uint64_t& low) noexcept {
    const v128_t top6 = wasm_v128_and(wasm_v128_load(p), wasm_i16x8_splat(static_cast<short>(0xFC00)));
    high = static_cast<std::uint8_t>(wasm_i16x8_bitmask(wasm_i16x8_eq(top6, wasm_i16x8_splat(static_cast<short>(0xD800)))));
    low = static_cast<std::uint8_t>(wasm_i16x8_bitmask(wasm_i16x8_eq(top6, wasm_i16x8_splat(static_cast<short>(0xDC00)))));
  }
};

}  // namespace glyph_codec::detail
