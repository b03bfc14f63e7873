// Which kernel family runs: chosen once per process from the CPU's features,
// the way simdutf picks its implementation. AVX2 is not in the x86-64
// baseline, so the shipped binary carries every path and picks at run time.
#pragma once

#include <string_view>

namespace glyph_codec {

enum class KernelPath : unsigned char {
  Scalar,  // portable C++: every CPU (arm64, WebAssembly, ...)
  Sse2,    // every x86-64
  Avx2,    // x86-64 with AVX2, where the operating system saves its registers
};

// The best path this CPU and build can run, detected on first use.
KernelPath detected_kernel_path() noexcept;

// The path the kernels take: the detected one, unless force_kernel_path chose
// another. Read once per call of a kernel entry point.
KernelPath active_kernel_path() noexcept;

// For tests and benchmarks: make the kernels take `path` from now on, in
// every thread. Refused (false, nothing changed) when this CPU or build
// cannot run it.
bool force_kernel_path(KernelPath path) noexcept;

// "scalar", "sse2" or "avx2".
std::string_view kernel_path_name(KernelPath path) noexcept;

}  // namespace glyph_codec
