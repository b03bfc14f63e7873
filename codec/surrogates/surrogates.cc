// The lone-surrogate scan's entry point: it picks the kernel path once per
// call (AVX-512, AVX2, SSE2, SIMD128 or portable, see cpu_dispatch.h); all give the same units.
#include "cpu_dispatch.h"
#include "glyph_codec.h"
#include "kernel_dispatch.h"
#include "surrogates/surrogates_blocks.h"
#include "surrogates/surrogates_portable.h"

#if GLYPH_CODEC_WASM_SIMD128
#include "wasm/surrogates_simd128.h"
#endif
#if GLYPH_CODEC_X86_64
#include "x86/surrogates_x86.h"
#endif

namespace glyph_codec {
namespace {

struct SurrogateKernels {
  using Portable = detail::PortableSurrogates;
#if GLYPH_CODEC_X86_64
  using Sse2 = detail::Sse2Surrogates;
  using Avx2 = detail::Avx2Surrogates;
  // The AVX2 steps serve the AVX-512 path too, compiled for it.
  using Avx512 = detail::Avx2Surrogates;
#endif
#if GLYPH_CODEC_WASM_SIMD128
  using Simd128 = detail::Simd128Surrogates;
#endif
};

}  // namespace

bool replace_lone_surrogates(char16_t* units, std::size_t length) noexcept {
  return detail::on_active_path<SurrogateKernels>(
      [&](auto kernel) { return detail::replace_lone_surrogates_blocks<decltype(kernel)>(units, length); });
}

}  // namespace glyph_codec
