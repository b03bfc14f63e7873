// Runs a check once on every kernel path this CPU and build can take (the
// portable one, SSE2, AVX2), forcing each in turn, then goes back to the
// detected path. For the fuzz targets, which check each input on all paths.
#pragma once

#include "cpu_dispatch.h"

namespace kernel_paths {

template <typename Check>
void each(Check&& check) {
  using glyph_codec::KernelPath;
  for (const KernelPath path : {KernelPath::Scalar, KernelPath::Sse2, KernelPath::Avx2})
    if (glyph_codec::force_kernel_path(path)) check(path);
  glyph_codec::force_kernel_path(glyph_codec::detected_kernel_path());
}

}  // namespace kernel_paths
