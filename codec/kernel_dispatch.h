// Internal: the one way every kernel chooses its instruction set. A kernel
// is a generic loop (compress/compress_blocks.h, decompress/decompress_blocks.h,
// surrogates/surrogates_blocks.h) over a policy struct whose few primitives
// are written per instruction set: portable C++ beside the loop
// (*_portable.h), SSE2, AVX2 and AVX-512 in codec/x86/, SIMD128 in
// codec/wasm/. AVX2 and AVX-512 are not in the x86-64 baseline, so their
// primitives carry a target attribute rather than the files being compiled
// for them, and each path is entered through a flattened function: the
// generic loop is inlined into it and so compiled for its instruction set,
// while no shared inline helper is ever compiled with AVX2 or AVX-512 (the
// linker could keep that copy for every path).
//
// A family names the policy of each path:
//   struct Family { using Portable = ...; using Sse2 = ...; using Avx2 = ...;
//                   using Avx512 = ...; };
// (Sse2, Avx2 and Avx512 only where GLYPH_CODEC_X86_64, Simd128 only where
// GLYPH_CODEC_WASM_SIMD128), and on_active_path calls
// run(Policy{}) with the policy of the path cpu_dispatch picked.
#pragma once

#include "cpu_dispatch.h"

#if defined(__GNUC__) || defined(__clang__)
#define GLYPH_CODEC_FLATTEN __attribute__((flatten))
#define GLYPH_CODEC_AVX2 __attribute__((target("avx2")))
#define GLYPH_CODEC_AVX2_FLATTEN __attribute__((target("avx2"), flatten))
// Every CPU with these AVX-512 subsets has BMI1, BMI2 and LZCNT as well, which
// the scan's bit loops use.
#define GLYPH_CODEC_AVX512_TARGET "avx2,avx512f,avx512bw,avx512vl,avx512vbmi,bmi,bmi2,lzcnt,popcnt"
#define GLYPH_CODEC_AVX512 __attribute__((target(GLYPH_CODEC_AVX512_TARGET)))
#define GLYPH_CODEC_AVX512_FLATTEN __attribute__((target(GLYPH_CODEC_AVX512_TARGET), flatten))
#define GLYPH_CODEC_ALWAYS_INLINE inline __attribute__((always_inline))
#else
// MSVC takes every intrinsic anywhere and inlines by its own judgement.
#define GLYPH_CODEC_FLATTEN
#define GLYPH_CODEC_AVX2
#define GLYPH_CODEC_AVX2_FLATTEN
#define GLYPH_CODEC_AVX512
#define GLYPH_CODEC_AVX512_FLATTEN
#define GLYPH_CODEC_ALWAYS_INLINE __forceinline
#endif

namespace glyph_codec::detail {

// One entry per path and per call site (the lambda's type makes each
// instantiation distinct), so no path's code stands in for another's.
template <typename Policy, typename Run>
GLYPH_CODEC_FLATTEN inline decltype(auto) enter_baseline(Run& run) noexcept {
  return run(Policy{});
}

#if GLYPH_CODEC_X86_64
template <typename Policy, typename Run>
GLYPH_CODEC_AVX2_FLATTEN inline decltype(auto) enter_avx2(Run& run) noexcept {
  return run(Policy{});
}

template <typename Policy, typename Run>
GLYPH_CODEC_AVX512_FLATTEN inline decltype(auto) enter_avx512(Run& run) noexcept {
  return run(Policy{});
}
#endif

template <typename Family, typename Run>
inline decltype(auto) on_active_path(Run&& run) noexcept {
#if GLYPH_CODEC_X86_64
  switch (active_kernel_path()) {
    case KernelPath::Avx512: return enter_avx512<typename Family::Avx512>(run);
    case KernelPath::Avx2: return enter_avx2<typename Family::Avx2>(run);
    case KernelPath::Sse2: return enter_baseline<typename Family::Sse2>(run);
    case KernelPath::Portable:
    case KernelPath::Simd128: break;
  }
#elif GLYPH_CODEC_WASM_SIMD128
  if (active_kernel_path() == KernelPath::Simd128) return enter_baseline<typename Family::Simd128>(run);
#endif
  return enter_baseline<typename Family::Portable>(run);
}

}  // namespace glyph_codec::detail
