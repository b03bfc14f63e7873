#include "cpu_dispatch.h"

#include <atomic>

#if GLYPH_CODEC_X86_64 && defined(_MSC_VER)
#include <immintrin.h>
#include <intrin.h>
#endif

namespace glyph_codec {

namespace {

KernelPath detect() noexcept {
#if GLYPH_CODEC_X86_64 && (defined(__GNUC__) || defined(__clang__))
  // libgcc's check includes the operating system's support (XGETBV).
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("bmi2"))
    return KernelPath::Avx512;
  if (__builtin_cpu_supports("avx2")) return KernelPath::Avx2;
  return KernelPath::Sse2;
#elif GLYPH_CODEC_X86_64 && defined(_MSC_VER)
  int regs[4];
  __cpuid(regs, 0);
  if (regs[0] < 7) return KernelPath::Sse2;
  __cpuid(regs, 1);
  const bool osxsave = (regs[2] & (1 << 27)) != 0, avx = (regs[2] & (1 << 28)) != 0;
  if (!osxsave || !avx || (_xgetbv(0) & 6) != 6) return KernelPath::Sse2;
  __cpuidex(regs, 7, 0);
  const unsigned ebx = static_cast<unsigned>(regs[1]), ecx = static_cast<unsigned>(regs[2]);
  if ((ebx & (1u << 5)) == 0) return KernelPath::Sse2;
  // AVX-512 F (bit 16), BW (30), VL (31), BMI2 (8), VBMI (ecx bit 1), with the
  // opmask and both halves of the 512-bit registers saved (XCR0 bits 5-7).
  const unsigned need = (1u << 16) | (1u << 30) | (1u << 31) | (1u << 8);
  if ((ebx & need) == need && (ecx & 2u) != 0 && (_xgetbv(0) & 0xE6) == 0xE6) return KernelPath::Avx512;
  return KernelPath::Avx2;
#elif GLYPH_CODEC_WASM_SIMD128
  return KernelPath::Simd128;
#else
  return KernelPath::Portable;
#endif
}

// The portable path runs everywhere; on x86-64 every path up to the detected
// one, elsewhere the detected one.
bool runnable(KernelPath path) noexcept {
  const KernelPath detected = detected_kernel_path();
  if (path == KernelPath::Portable || path == detected) return true;
  return GLYPH_CODEC_X86_64 && path != KernelPath::Simd128 &&
         static_cast<unsigned char>(path) < static_cast<unsigned char>(detected);
}

// 0xFF: not chosen yet. Relaxed order is enough: every thread that reads a
// stale value detects the same answer itself.
std::atomic<unsigned char> g_active{0xFF};

}  // namespace

KernelPath detected_kernel_path() noexcept {
  static const KernelPath detected = detect();
  return detected;
}

KernelPath active_kernel_path() noexcept {
  unsigned char v = g_active.load(std::memory_order_relaxed);
  if (v == 0xFF) {
    v = static_cast<unsigned char>(detected_kernel_path());
    g_active.store(v, std::memory_order_relaxed);
  }
  return static_cast<KernelPath>(v);
}

bool force_kernel_path(KernelPath path) noexcept {
  if (!runnable(path)) return false;
  g_active.store(static_cast<unsigned char>(path), std::memory_order_relaxed);
  return true;
}

std::string_view kernel_path_name(KernelPath path) noexcept {
  switch (path) {
    case KernelPath::Simd128: return "simd128";
    case KernelPath::Avx512: return "avx512";
    case KernelPath::Avx2: return "avx2";
    case KernelPath::Sse2: return "sse2";
    case KernelPath::Portable: break;
  }
  return "portable";
}

}  // namespace glyph_codec
