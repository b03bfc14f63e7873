#include "kernel_paths.h"

namespace kernel_paths {

std::vector<glyph_codec::KernelPath> built() {
  using glyph_codec::KernelPath;
#if GLYPH_CODEC_X86_64
  return {KernelPath::Portable, KernelPath::Sse2, KernelPath::Avx2, KernelPath::Avx512};
#elif GLYPH_CODEC_WASM_SIMD128
  return {KernelPath::Portable, KernelPath::Simd128};
#else
  return {KernelPath::Portable};
#endif
}

std::vector<glyph_codec::KernelPath> runnable() {
  using glyph_codec::KernelPath;
#if GLYPH_CODEC_WASM_SIMD128
  // A WebAssembly build has SIMD128 or not at all: no x86 path beside it.
  return {KernelPath::Simd128, KernelPath::Portable};
#else
  std::vector<KernelPath> paths{glyph_codec::detected_kernel_path()};
  for (const KernelPath p : {KernelPath::Avx512, KernelPath::Avx2, KernelPath::Sse2, KernelPath::Portable})
    if (p < paths.front()) paths.push_back(p);
  return paths;
#endif
}

}  // namespace kernel_paths
