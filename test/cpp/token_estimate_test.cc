// The token estimate's arithmetic at the lengths no test can allocate: the
// clamp at 4294967295 and the agreement with the double formula
// min(ceil(n * 0.25), 4294967295) all the way up to 2^64 - 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "case_generator.h"
#include "glyph_codec.h"

namespace {

using glyph_codec::estimate_tokens_for_length;

constexpr std::uint32_t UINT32_LIMIT = std::numeric_limits<std::uint32_t>::max();

// The estimate as the double arithmetic defines it.
std::uint32_t by_doubles(std::uint64_t n) {
  const double tokens = std::ceil(static_cast<double>(n) * 0.25);
  return tokens > 4294967295.0 ? UINT32_LIMIT : static_cast<std::uint32_t>(tokens);
}

TEST(TokenEstimate, ClampsInsteadOfWrapping) {
  constexpr std::uint64_t TWO_TO_53 = std::uint64_t{1} << 53;
  const struct {
    std::uint64_t length;
    std::uint32_t tokens;
  } cases[] = {
      {0, 0},
      {1, 1},
      {4, 1},
      {5, 2},
      {8, 2},
      {9, 3},
      {17179869176, 4294967294},
      {17179869177, 4294967295},
      {17179869179, 4294967295},
      {17179869180, 4294967295},  // exactly 4 * 4294967295
      {17179869181, 4294967295},  // one more token would need 33 bits
      {17179869184, 4294967295},  // 2^34: ceil(n / 4) is 2^32, which wraps to 0 in 32 bits
      {17179869188, 4294967295},  // 2^34 + 4: would wrap to 1
      {TWO_TO_53 - 1, UINT32_LIMIT},
      {TWO_TO_53, UINT32_LIMIT},
      {TWO_TO_53 + 1, UINT32_LIMIT},
      {std::numeric_limits<std::uint64_t>::max() - 3, UINT32_LIMIT},
      {std::numeric_limits<std::uint64_t>::max(), UINT32_LIMIT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(estimate_tokens_for_length(c.length), c.tokens) << "length " << c.length;
    EXPECT_EQ(by_doubles(c.length), c.tokens) << "length " << c.length;
  }
}

TEST(TokenEstimate, AgreesWithTheDoubleFormulaAtEveryMagnitude) {
  cases::Rng rng(0x70CE'2024ULL);
  for (int shift = 0; shift < 64; ++shift) {
    for (int i = 0; i < 200; ++i) {
      // Random lengths below 2^(shift+1), and the boundaries around 4 * 2^32.
      const std::uint64_t n = rng.next() >> (63 - shift);
      ASSERT_EQ(estimate_tokens_for_length(n), by_doubles(n)) << "length " << n;
    }
  }
  for (std::uint64_t n = 17179869180 - 64; n <= 17179869180 + 64; ++n)
    ASSERT_EQ(estimate_tokens_for_length(n), by_doubles(n)) << "length " << n;
}

}  // namespace
