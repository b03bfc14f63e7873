// Internal: the WebAssembly SIMD128 block primitives of decompression (a
// policy of decompress/decompress_blocks.h): 16 bytes a step.
#pragma once

#include <wasm_simd128.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "decompress/decompress_portable.h"
#include "decompress/decompress_tables.h"

namespace glyph_codec::detail {

struct Simd128Decompress {
  using Narrower = PortableDecompress;
  static constexpr std::size_t BLOCK = 16, UNITS = 8;

  static std::uint32_t lead_mask16(const unsigned char* p) noexcept {
    const v128_t v = wasm_v128_load(p);
    const v128_t hit = wasm_v128_or(wasm_i8x16_eq(v, wasm_i8x16_splat(static_cast<char>(LEAD_BYTE_A))),
                                    wasm_i8x16_eq(v, wasm_i8x16_splat(static_cast<char>(LEAD_BYTE_B))));
    return static_cast<std::uint16_t>(wasm_i8x16_bitmask(hit));
  }

  static std::size_t first_lead(const unsigned char* p) noexcept {
    const std::uint32_t m = lead_mask16(p);
    return m ? static_cast<std::size_t>(std::countr_zero(m)) : BLOCK;
  }

  static std::size_t first_wide(const char16_t* p) noexcept {
    const v128_t wide = wasm_v128_and(wasm_v128_load(p), wasm_i16x8_splat(static_cast<short>(0xFF00)));
    if (!wasm_v128_any_true(wide)) return UNITS;
    const auto m = ~static_cast<std::uint32_t>(wasm_i16x8_bitmask(wasm_i16x8_eq(wide, wasm_i16x8_splat(0)))) & 0xFFu;
    return static_cast<std::size_t>(std::countr_zero(m));
  }

  static void copy_block(unsigned char* o, const unsigned char* p) noexcept { wasm_v128_store(o, wasm_v128_load(p)); }
  static void put_units(char16_t* o, const char16_t* p) noexcept { wasm_v128_store(o, wasm_v128_load(p)); }
  static void put_units(unsigned char* o, const char16_t* p) noexcept {
    const v128_t v = wasm_v128_load(p);
    const std::uint64_t bytes = static_cast<std::uint64_t>(wasm_i64x2_extract_lane(wasm_u8x16_narrow_i16x8(v, v), 0));
    __builtin_memcpy(o, &bytes, 8);
  }
};

}  // namespace glyph_codec::detail
