// Runs a check once on every kernel path this CPU can run (AVX-512, AVX2,
// SSE2, portable; SIMD128 and portable in WebAssembly), so that the tests, the fuzz targets and the corpus replay cover
// each path and not just the one the CPU would pick.
#pragma once

#include <string>
#include <vector>

#include "cpu_dispatch.h"

namespace kernel_paths {

// The paths this build carries, whether or not this CPU can run them
// (x86-64: portable, SSE2, AVX2, AVX-512; WebAssembly: portable, SIMD128).
std::vector<glyph_codec::KernelPath> built();

// The paths this CPU and build can run, the detected one first.
std::vector<glyph_codec::KernelPath> runnable();

// Forces each runnable path in turn and calls check(), which returns "" or a
// failure; returns the first failure, prefixed with the path's name. The
// detected path is active again afterwards.
template <typename Check>
std::string on_every_path(Check&& check) {
  std::string failure;
  for (const glyph_codec::KernelPath path : runnable()) {
    glyph_codec::force_kernel_path(path);
    failure = check();
    if (!failure.empty()) {
      failure = "on the " + std::string(glyph_codec::kernel_path_name(path)) + " kernel path: " + failure;
      break;
    }
  }
  glyph_codec::force_kernel_path(glyph_codec::detected_kernel_path());
  return failure;
}

// Forces each runnable path in turn and calls check(path); the detected path
// is active again afterwards.
template <typename Check>
void each(Check&& check) {
  for (const glyph_codec::KernelPath path : runnable()) {
    glyph_codec::force_kernel_path(path);
    check(path);
  }
  glyph_codec::force_kernel_path(glyph_codec::detected_kernel_path());
}

}  // namespace kernel_paths
