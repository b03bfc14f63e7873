// Internal: loads and stores of values packed from several bytes, always in
// little-endian order, which is the order every packed table of the codec
// (word keys, glyph bytes) is built in. On a little-endian CPU each is one
// plain unaligned access; on a big-endian one (s390x) the bytes are swapped,
// so that both give the same bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glyph_codec::detail {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "a CPU of mixed byte order");

inline constexpr bool kLittleEndian = std::endian::native == std::endian::little;

constexpr std::uint64_t byte_swap64(std::uint64_t v) noexcept {
  v = (v & 0x00FF00FF00FF00FFULL) << 8 | ((v >> 8) & 0x00FF00FF00FF00FFULL);
  v = (v & 0x0000FFFF0000FFFFULL) << 16 | ((v >> 16) & 0x0000FFFF0000FFFFULL);
  return v << 32 | v >> 32;
}

constexpr std::uint32_t byte_swap32(std::uint32_t v) noexcept {
  v = (v & 0x00FF00FFu) << 8 | ((v >> 8) & 0x00FF00FFu);
  return v << 16 | v >> 16;
}

// The eight bytes at p, p[0] in the low byte.
inline std::uint64_t load_le64(const void* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (!kLittleEndian) v = byte_swap64(v);
  return v;
}

// The `len` (at most 8) bytes at p, p[0] in the low byte, the rest zero.
inline std::uint64_t load_le_partial(const unsigned char* p, std::size_t len) noexcept {
  std::uint64_t v = 0;
  for (std::size_t j = 0; j < len; ++j) v |= std::uint64_t{p[j]} << (8 * j);
  return v;
}

// v's four bytes at p, the low byte first.
inline void store_le32(void* p, std::uint32_t v) noexcept {
  if constexpr (!kLittleEndian) v = byte_swap32(v);
  std::memcpy(p, &v, 4);
}

}  // namespace glyph_codec::detail
