// libFuzzer target for decompression: decompress_text, decompressed_length_utf8 and
// decompress_utf8 (into a buffer of exactly the announced size, so that one
// byte too many is an overflow) must agree with the literal passes, and so
// must the literal passes in reversed order and in an order of the glyphs
// picked by the input. That is checked on the first kernel path; every other
// path this CPU can take must then give the same, which costs far less than
// the literal passes again. Inputs are mostly glyphs, their broken halves and
// neighbours (see decompress.dict).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kernel_paths.h"
#include "glyph_codec.h"
#include "oracle_checks.h"

namespace {

constexpr const char* WHAT_DIFFERS = "glyph codec decompression disagrees with the literal codec";

// The fast entry points on the current path against `want`.
std::string check_against(std::string_view text, const std::string& want) {
  if (glyph_codec::decompress_text(text) != want) return "decompress_text differs from the first path";
  const std::size_t size = glyph_codec::decompressed_length_utf8(text);
  if (size != want.size()) return "decompressed_length_utf8 differs from the first path";
  const std::unique_ptr<char[]> out(new char[size ? size : 1]);
  const std::size_t written = glyph_codec::decompress_utf8(text, out.get());
  if (std::string_view(out.get(), written) != want) return "decompress_utf8 differs from the first path";
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The order's seed, from the size and the first bytes.
  std::uint64_t seed = 0x9E3779B97F4A7C15ULL ^ size;
  for (std::size_t i = 0; i < size && i < 16; ++i) seed = (seed ^ data[i]) * 0x100000001B3ULL;
  std::string want;
  bool first = true;
  kernel_paths::each([&](glyph_codec::KernelPath path) {
    if (first) {
      literal::abort_on_failure(WHAT_DIFFERS, text, literal::check_decompression(text, seed));
      want = glyph_codec::decompress_text(text);
      first = false;
      return;
    }
    const std::string failure = check_against(text, want);
    literal::abort_on_failure(WHAT_DIFFERS, text,
                              failure.empty() ? failure
                                              : failure + " on the " +
                                                    std::string(glyph_codec::kernel_path_name(path)) + " path");
  });
  return 0;
}
