// libFuzzer target for decompression: decompress_text, decompressed_size and
// decompress_into (into a buffer of exactly the announced size, so that one
// byte too many is an overflow) must agree with the literal passes, and so
// must the literal passes in reversed order and in an order of the glyphs
// picked by the input. Every input is checked on every kernel path this CPU
// can take. Inputs are mostly glyphs, their broken halves and neighbours
// (see decompress.dict).
#include <cstdint>
#include <string_view>

#include "each_kernel_path.h"
#include "oracle_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The order's seed, from the size and the first bytes.
  std::uint64_t seed = 0x9E3779B97F4A7C15ULL ^ size;
  for (std::size_t i = 0; i < size && i < 16; ++i) seed = (seed ^ data[i]) * 0x100000001B3ULL;
  kernel_paths::each([&](glyph_codec::KernelPath) {
    literal::abort_on_failure("glyph codec decompression disagrees with the literal codec", text,
                              literal::check_decompression(text, seed));
  });
  return 0;
}
