// Internal: the portable policy of the lone-surrogate scan
// (surrogates_blocks.h), for every CPU; SSE2 and AVX2 in x86/surrogates_x86.h.
#pragma once

#include <cstddef>

namespace glyph_codec::detail {

// A unit is a surrogate when its top five bits are 11011.
inline bool is_surrogate(char16_t u) noexcept { return static_cast<unsigned>(u - 0xD800u) < 0x800u; }

struct PortableSurrogates {
  // How many units from the start are known to hold no surrogate: none are
  // skipped here, the scan's unit loop looks at each.
  static std::size_t surrogate_free(const char16_t*, std::size_t) noexcept { return 0; }
};

}  // namespace glyph_codec::detail
