// Internal: the multiplicative perfect hash of the compile-time tables in
// compress_tables.h: slot = (key * multiplier) >> (bits - 6), one of 64 slots,
// with a multiplier searched for at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace glyph_codec::detail {

inline constexpr std::size_t HASH_SLOTS = 64;

template <typename Key>
constexpr std::size_t hash_slot(Key key, Key multiplier) {
  return static_cast<std::size_t>(static_cast<Key>(key * multiplier) >> (8 * sizeof(Key) - 6));
}

// The first odd multiplier of a fixed sequence under which the first `count`
// keys, equal keys aside, all fall into different slots.
template <typename Key, std::size_t N>
constexpr Key perfect_multiplier(const std::array<Key, N>& keys, std::size_t count) {
  for (Key m = static_cast<Key>(0x9E3779B97F4A7C15ULL);; m = static_cast<Key>(m + 0x7F4A7C159E3779B2ULL)) {
    const Key odd = m | 1u;
    std::array<Key, HASH_SLOTS> taken{};
    std::array<bool, HASH_SLOTS> used{};
    bool ok = true;
    for (std::size_t i = 0; i < count && ok; ++i) {
      const std::size_t slot = hash_slot(keys[i], odd);
      ok = !used[slot] || taken[slot] == keys[i];
      used[slot] = true;
      taken[slot] = keys[i];
    }
    if (ok) return odd;
  }
}

}  // namespace glyph_codec::detail
