#include <algorithm>

#include "glyph_codec.h"

namespace glyph_codec {

std::uint32_t estimate_tokens_for_length(std::uint64_t byte_length) noexcept {
  // ceil(n / 4) in integers equals ceil(n * 0.25) in doubles for every length
  // a process can hold, and cannot lose precision above 2^53.
  constexpr std::uint64_t per_token = BYTES_PER_TOKEN;
  const std::uint64_t tokens = byte_length / per_token + (byte_length % per_token != 0);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(tokens, 4294967295u));
}

std::uint32_t estimate_tokens(std::string_view text) noexcept {
  return estimate_tokens_for_length(text.size());
}

double compression_ratio_for_lengths(std::uint64_t uncompressed_length,
                                     std::uint64_t compressed_length) noexcept {
  if (uncompressed_length == 0) return 0.0;
  // Quotient first, then 1 - quotient: (a - b) / a differs in the last bit.
  const double quotient =
      static_cast<double>(compressed_length) / static_cast<double>(uncompressed_length);
  return 1.0 - quotient;
}

double calculate_compression_ratio(std::string_view uncompressed,
                                   std::string_view compressed) noexcept {
  return compression_ratio_for_lengths(uncompressed.size(), compressed.size());
}

}  // namespace glyph_codec
