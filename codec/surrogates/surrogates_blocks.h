// Internal: the lone-surrogate scan, generic over a policy (kernel_dispatch.h)
// whose surrogate_free(units, length) tells how many units from the start
// hold no surrogate: PortableSurrogates in surrogates_portable.h, SSE2 and
// AVX2 in x86/surrogates_x86.h. The check runs on every UTF-16 argument, and
// almost none holds a surrogate.
#pragma once

#include <cstddef>

#include "kernel_dispatch.h"
#include "surrogates/surrogates_portable.h"

namespace glyph_codec::detail {

template <typename Kernel>
GLYPH_CODEC_ALWAYS_INLINE bool replace_lone_surrogates_blocks(char16_t* units, std::size_t length) noexcept {
  std::size_t i = Kernel::surrogate_free(units, length);
  bool any = false;
  for (; i < length && !any; ++i) any = is_surrogate(units[i]);
  if (!any) return false;
  bool replaced = false;
  for (std::size_t k = 0; k < length; ++k) {
    if (!is_surrogate(units[k])) continue;
    if (units[k] < 0xDC00 && k + 1 < length && units[k + 1] >= 0xDC00 && units[k + 1] < 0xE000) {
      ++k;  // a high surrogate followed by a low one: a pair
    } else {
      units[k] = 0xFFFD;
      replaced = true;
    }
  }
  return replaced;
}

}  // namespace glyph_codec::detail
