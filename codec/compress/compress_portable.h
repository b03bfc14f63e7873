// Internal: the portable policy of the compression scan (compress_blocks.h)
// and what every policy gives the scan: the masks of 64 units, classified one
// unit at a time here, by vectors in x86/compress_x86.h. Generic over the
// code unit of the input (UTF-8 or Latin-1 bytes, UTF-16 units).
#pragma once

#include <cstddef>
#include <cstdint>

namespace glyph_codec::detail {

template <typename U>
inline std::uint32_t unit_value(U u) noexcept {
  return static_cast<std::uint32_t>(u);
}

template <typename U>
inline bool is_lower_unit(U u) noexcept {
  return unit_value(u) - 'a' < 26u;
}

inline bool is_closer(std::uint32_t c) noexcept { return c == '.' || c == ',' || c == ')'; }

// Bit k of each mask describes unit k of a block of 64 (or fewer at the end).
// `endings` has bit k set where the units k-3, k-2, k-1 pass the fingerprint
// of word endings; a classifier that does not compute it leaves it all ones
// (one that does also gives the fingerprint of beginnings, on demand).
struct UnitMasks {
  std::uint64_t spaces = 0;
  std::uint64_t line_feeds = 0;
  std::uint64_t closers = 0;
  std::uint64_t openers = 0;
  std::uint64_t letters = 0;
  std::uint64_t endings = ~std::uint64_t{0};
};

// The masks of `len` (at most 64) units one by one.
template <typename U>
inline UnitMasks classify_units(const U* p, std::size_t len) noexcept {
  UnitMasks m;
  for (std::size_t k = 0; k < len; ++k) {
    const std::uint32_t c = unit_value(p[k]);
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (c == ' ') m.spaces |= bit;
    if (c == '\n') m.line_feeds |= bit;
    if (is_closer(c)) m.closers |= bit;
    if (c == '(') m.openers |= bit;
    if (c - 'a' < 26u) m.letters |= bit;
  }
  return m;
}

// The portable classifier: every CPU.
struct PortableCompress {
  struct Carry {};
  static constexpr bool kFingerprint = false;

  template <typename U>
  static UnitMasks classify(const U* p, Carry&) noexcept {
    return classify_units(p, 64);
  }

  // The eight units before `p` as bytes; units above 0xFF become 0xFF, which
  // is no letter.
  template <typename U>
  static std::uint64_t key8(const U* p) noexcept {
    std::uint64_t k = 0;
    for (std::size_t j = 0; j < 8; ++j) {
      const std::uint32_t c = unit_value(p[j]);
      k |= static_cast<std::uint64_t>(c > 0xFF ? 0xFF : c) << (8 * j);
    }
    return k;
  }
};

}  // namespace glyph_codec::detail
