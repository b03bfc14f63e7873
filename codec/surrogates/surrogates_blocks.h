// Internal: the lone-surrogate scan, generic over a policy (kernel_dispatch.h):
// PortableSurrogates in surrogates_portable.h, SSE2 and AVX2 in
// x86/surrogates_x86.h. A policy defines
//   UNITS, BITS             units one step looks at, mask bits per unit;
//   surrogate_free(p, n)    how many of the n units from p hold no surrogate,
//                           in whole steps;
//   masks(p, high, low)     the high and the low surrogates of the step at p,
//                           BITS bits per unit, unit 0 lowest.
// The check runs on every UTF-16 argument: runs without a surrogate go by in
// the policy's widest steps, and so do runs of valid pairs (an emoji in
// prose), a step whose every high surrogate is followed by a low one and
// every low one preceded by a high one; only a step with a lone half goes
// unit by unit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel_dispatch.h"
#include "surrogates/surrogates_portable.h"

namespace glyph_codec::detail {

// Units [i, end) one by one, and a pair that starts before `end` whole;
// returns where the next unit to look at is. Unit i is not the low half of
// a pair (nor is any position this returns).
inline std::size_t replace_lone_units(char16_t* units, std::size_t length, std::size_t i, std::size_t end,
                                      bool& replaced) noexcept {
  while (i < end) {
    const char16_t u = units[i];
    if (!is_surrogate(u)) {
      ++i;
    } else if (is_high_surrogate(u) && i + 1 < length && is_low_surrogate(units[i + 1])) {
      i += 2;
    } else {
      units[i++] = 0xFFFD;
      replaced = true;
    }
  }
  return i;
}

template <typename Kernel>
GLYPH_CODEC_ALWAYS_INLINE bool replace_lone_surrogates_blocks(char16_t* units, std::size_t length) noexcept {
  constexpr std::size_t W = Kernel::UNITS;
  constexpr unsigned B = Kernel::BITS;
  static_assert(W >= 2 && W * B < 64, "a step's masks, shifted by one unit, must fit 64 bits");
  constexpr std::uint64_t last = ((std::uint64_t{1} << B) - 1) << ((W - 1) * B);  // the last unit's bits
  bool replaced = false;
  std::size_t i = 0;
  for (;;) {
    i += Kernel::surrogate_free(units + i, length - i);
    if (length - i < W) break;
    std::uint64_t high, low;
    Kernel::masks(units + i, high, low);
    // Unit i is no pair's low half, so a low surrogate at bit 0 is lone.
    if (low == high << B) {
      i += W;  // pairs only, none cut by the step's end
    } else if (low == (high & ~last) << B) {
      i += W - 1;  // the same, and a high one last: it starts the next step
    } else {
      i = replace_lone_units(units, length, i, i + W, replaced);
    }
  }
  replace_lone_units(units, length, i, length, replaced);
  return replaced;
}

}  // namespace glyph_codec::detail
