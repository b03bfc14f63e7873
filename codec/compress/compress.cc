// The compression entry points: each picks the kernel path once per call
// (AVX-512, AVX2, SSE2 or portable, see cpu_dispatch.h); all give the same bytes.
#include "compress/compress_blocks.h"
#include "compress/compress_portable.h"
#include "cpu_dispatch.h"
#include "glyph_codec.h"
#include "kernel_dispatch.h"

#if GLYPH_CODEC_WASM_SIMD128
#include "wasm/compress_simd128.h"
#endif
#if GLYPH_CODEC_X86_64
#include "x86/compress_x86.h"
#endif

namespace glyph_codec {
namespace {

struct CompressKernels {
  using Portable = detail::PortableCompress;
#if GLYPH_CODEC_X86_64
  using Sse2 = detail::Sse2Compress;
  using Avx2 = detail::Avx2Compress;
  using Avx512 = detail::Avx512Compress;
#endif
#if GLYPH_CODEC_WASM_SIMD128
  using Simd128 = detail::Simd128Compress;
#endif
};

template <bool InPlace, typename In, typename Out>
std::size_t compress_on_path(const In* s, std::size_t n, Out* out) noexcept {
  return detail::on_active_path<CompressKernels>([&](auto kernel) {
    return detail::compress_blocks<decltype(kernel), InPlace>(s, n, out);
  });
}

// In place, every write is exact; into a buffer of its own, copies may
// overshoot into room that the next write covers.
template <typename In, typename Out>
std::size_t compress_units(const In* s, std::size_t n, Out* out) noexcept {
  if constexpr (sizeof(In) == sizeof(Out)) {
    if (static_cast<const void*>(s) == static_cast<const void*>(out)) return compress_on_path<true>(s, n, out);
  }
  return compress_on_path<false>(s, n, out);
}

}  // namespace

std::size_t compress_utf8(std::string_view text, char* out) noexcept {
  return compress_units(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                        reinterpret_cast<unsigned char*>(out));
}

std::size_t compress_utf16(const char16_t* text, std::size_t length, char16_t* out) noexcept {
  return compress_units(text, length, out);
}

std::size_t compress_latin1_to_utf16(const unsigned char* text, std::size_t length,
                                     char16_t* out) noexcept {
  return compress_units(text, length, out);
}

std::string compress_text(std::string_view text) {
  std::string out;
  // The zero fill of resize is cheap next to the scan, and the result is
  // never longer than the input.
  out.resize(text.size());
  out.resize(compress_utf8(text, out.data()));
  return out;
}

}  // namespace glyph_codec
