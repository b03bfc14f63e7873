// libFuzzer target: the one-pass codec must agree with the literal passes on
// every input (compression, its length, decompression of the input and of the
// result, and the round trip where it is promised). Linked with replay_main.cc
// in ordinary builds, so that the corpus runs as a test.
#include <cstdint>
#include <optional>
#include <string_view>

#include "oracle_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Order independence of the literal decompress is left to the
  // differential test: here every allocation counts against throughput.
  literal::abort_on_failure("glyph codec disagrees with the literal codec", text,
                            literal::check_codec(text, std::nullopt));
  return 0;
}
