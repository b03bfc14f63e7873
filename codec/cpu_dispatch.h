// Which kernel family runs: chosen once per process from the CPU's features,
// the way simdutf picks its implementation. AVX2 and AVX-512 are not in the
// x86-64 baseline, so the shipped binary carries every path and picks at run
// time.
#pragma once

#include <string_view>

// The one platform macro of the codec: 1 where the x86-64 kernels are built
// (codec/x86/), 0 where only the portable ones are.
#if defined(__x86_64__) || defined(_M_X64) || defined(_M_AMD64)
#define GLYPH_CODEC_X86_64 1
#else
#define GLYPH_CODEC_X86_64 0
#endif

// 1 where the codec is built for WebAssembly with SIMD128 (codec/wasm/):
// a module either has it or does not validate, so there is nothing to
// detect at run time.
#if defined(__wasm_simd128__)
#define GLYPH_CODEC_WASM_SIMD128 1
#else
#define GLYPH_CODEC_WASM_SIMD128 0
#endif

namespace glyph_codec {

enum class KernelPath : unsigned char {
  Portable,  // portable C++: every CPU (arm64, WebAssembly, ...)
  Sse2,    // every x86-64
  Avx2,    // x86-64 with AVX2, where the operating system saves its registers
  Avx512,  // x86-64 with AVX-512 F, BW, VL and VBMI (and BMI2), where the
           // operating system saves the mask and 512-bit registers
  Simd128, // WebAssembly built with SIMD128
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

// "portable", "sse2", "avx2", "avx512" or "simd128".
std::string_view kernel_path_name(KernelPath path) noexcept;

}  // namespace glyph_codec
