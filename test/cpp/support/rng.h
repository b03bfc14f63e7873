// The one random-number generator of the tests, fuzz targets and benchmark:
// splitmix64, small, fast, and the same sequence on every compiler and
// standard library (unlike the std distributions), so a seed names a case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

namespace rng {

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) noexcept : state_(seed) {}

  std::uint64_t next() noexcept {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // Uniform in [0, n), n > 0. The bias of a plain modulo is far below what
  // matters here.
  std::size_t below(std::size_t n) noexcept { return static_cast<std::size_t>(next() % n); }
  bool percent(unsigned p) noexcept { return below(100) < p; }

  template <typename C>
  const auto& pick(const C& c) noexcept {
    return c[below(std::size(c))];
  }

  // Fisher-Yates, from the back.
  template <typename C>
  void shuffle(C& c) noexcept {
    for (std::size_t i = std::size(c); i > 1; --i) std::swap(c[i - 1], c[below(i)]);
  }

 private:
  std::uint64_t state_;
};

}  // namespace rng
