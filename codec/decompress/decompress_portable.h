// Internal: the portable policy of the decompression loops
// (decompress_blocks.h), for every CPU; SSE2 and AVX2 in x86/decompress_x86.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decompress/decompress_tables.h"

namespace glyph_codec::detail {

// Every CPU: eight bytes (four units) a step, in a general register. The
// masks test the high bit of each byte and the high byte of each unit, which
// are the same bits whatever the CPU's byte order.
struct PortableDecompress {
  using Narrower = void;
  static constexpr std::size_t BLOCK = 8, UNITS = 4;

  static std::size_t first_lead(const unsigned char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    // Lead bytes have the high bit set.
    if (!(v & 0x8080808080808080ULL)) return BLOCK;
    std::size_t k = 0;
    while (k < BLOCK && p[k] != LEAD_BYTE_A && p[k] != LEAD_BYTE_B) ++k;
    return k;
  }

  static std::size_t first_wide(const char16_t* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if (!(v & 0xFF00FF00FF00FF00ULL)) return UNITS;
    std::size_t k = 0;
    while (k < UNITS && p[k] < 0x100) ++k;
    return k;
  }

  static void copy_block(unsigned char* o, const unsigned char* p) noexcept { std::memcpy(o, p, BLOCK); }
  static void put_units(char16_t* o, const char16_t* p) noexcept { std::memcpy(o, p, UNITS * sizeof(char16_t)); }
  static void put_units(unsigned char* o, const char16_t* p) noexcept {
    for (std::size_t k = 0; k < UNITS; ++k) o[k] = static_cast<unsigned char>(p[k]);
  }
};

}  // namespace glyph_codec::detail
