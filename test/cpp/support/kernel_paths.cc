#include "kernel_paths.h"

namespace kernel_paths {

std::vector<glyph_codec::KernelPath> runnable() {
  using glyph_codec::KernelPath;
  std::vector<KernelPath> paths{glyph_codec::detected_kernel_path()};
  for (const KernelPath p : {KernelPath::Avx512, KernelPath::Avx2, KernelPath::Sse2, KernelPath::Portable})
    if (p < paths.front()) paths.push_back(p);
  return paths;
}

}  // namespace kernel_paths
