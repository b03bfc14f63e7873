// Internal: the portable policy of the lone-surrogate scan
// (surrogates_blocks.h), for every CPU; SSE2 and AVX2 in x86/surrogates_x86.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glyph_codec::detail {

// A unit is a surrogate when its top five bits are 11011; of those, a high
// one has the sixth bit clear, a low one set.
inline bool is_surrogate(char16_t u) noexcept { return (u & 0xF800u) == 0xD800u; }
inline bool is_high_surrogate(char16_t u) noexcept { return (u & 0xFC00u) == 0xD800u; }
inline bool is_low_surrogate(char16_t u) noexcept { return (u & 0xFC00u) == 0xDC00u; }

// Four units a step in a general register.
struct PortableSurrogates {
  static constexpr std::size_t UNITS = 4;     // units one step looks at
  static constexpr unsigned BITS = 1;         // mask bits per unit

  // How many units from p on hold no surrogate, counted in whole steps.
  static std::size_t surrogate_free(const char16_t* p, std::size_t length) noexcept {
    std::size_t i = 0;
    for (; i + UNITS <= length; i += UNITS) {
      std::uint64_t v;
      std::memcpy(&v, p + i, 8);
      // A unit of (v & top5) ^ 0xD800 is zero exactly where a surrogate is,
      // and the zero-lane test below is exact about whether there is one
      // (the byte order of v does not matter to that).
      const std::uint64_t x = (v & 0xF800F800F800F800ULL) ^ 0xD800D800D800D800ULL;
      if ((x - 0x0001000100010001ULL) & ~x & 0x8000800080008000ULL) break;
    }
    return i;
  }

  // Bit k set where unit k of the step at p is a high (`high`) or a low
  // (`low`) surrogate.
  static void masks(const char16_t* p, std::uint64_t& high, std::uint64_t& low) noexcept {
    high = 0;
    low = 0;
    for (std::size_t k = 0; k < UNITS; ++k) {
      high |= std::uint64_t{is_high_surrogate(p[k])} << k;
      low |= std::uint64_t{is_low_surrogate(p[k])} << k;
    }
  }
};

}  // namespace glyph_codec::detail
