// Internal: the pieces of the one-pass compressor (compress_blocks.h) that
// do not depend on the scan: the masks of 64 units, the portable classifier,
// word matching by packed keys, glyph stores and the copies between matches.
// Generic over the code unit of the input (UTF-8 or Latin-1 bytes, UTF-16
// units) and of the output (UTF-8 bytes or UTF-16 units).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_order.h"
#include "glyph_codec.h"
#include "word_tables.h"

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
struct PortableKernel {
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

// The `len` (at most 8) units at p packed into a key, or false if one of them
// is not ASCII. [begin, end) bounds the text, so that a whole 8-byte load can
// be used where it stays inside.
template <typename U>
inline bool word_key(const U* p, std::size_t len, const U* begin, const U* end,
                     std::uint64_t* key) noexcept {
  if constexpr (sizeof(U) == 1) {
    std::uint64_t k;
    if (end - p >= 8) {
      k = load_le64(p) & (~std::uint64_t{0} >> (64 - 8 * len));
    } else if (p + len - begin >= 8) {
      k = load_le64(p + len - 8) >> (64 - 8 * len);
    } else {
      k = load_le_partial(reinterpret_cast<const unsigned char*>(p), len);
    }
    *key = k;
    return true;
  } else {
    std::uint64_t k = 0;
    std::uint32_t high = 0;
    for (std::size_t j = 0; j < len; ++j) {
      high |= unit_value(p[j]);
      k |= static_cast<std::uint64_t>(p[j] & 0xFF) << (8 * j);
    }
    *key = k;
    return high <= 0x7F;
  }
}

inline int short_word_of_key(std::uint64_t key, std::size_t len) noexcept {
  const std::size_t slot = hash_slot(key, SHORT_WORDS.multiplier);
  return SHORT_WORDS.keys[slot] == key && SHORT_WORDS.length[slot] == len ? SHORT_WORDS.index[slot] : -1;
}

// Index of the word equal to the `len` units at `p`, or -1.
template <typename U>
inline int match_word_units(const U* p, std::size_t len, const U* begin, const U* end) noexcept {
  if (len > MAX_WORD || !((WORD_LENGTH_SET >> len) & 1u)) return -1;
  if (len <= 8) {
    std::uint64_t key;
    if (!word_key(p, len, begin, end, &key)) return -1;
    return short_word_of_key(key, len);
  }
  const int index = LONG_WORD_BY_LENGTH[len];
  if (index < 0) return -1;
  const std::string_view w = GLYPH_TABLE[static_cast<std::size_t>(index)].word;
  for (std::size_t j = 0; j < len; ++j) {
    if (unit_value(p[j]) != static_cast<unsigned char>(w[j])) return -1;
  }
  return index;
}

// match_word_units for the `len` units ending at s + i, with the common case
// (a short word, not at the very start) one load and a hash.
template <typename Kernel, typename U>
inline int match_word_ending_at(const U* s, std::size_t i, std::size_t len, const U* end) noexcept {
  if (len <= 8 && i >= 8) {
    if (len > MAX_WORD || !((WORD_LENGTH_SET >> len) & 1u)) return -1;
    std::uint64_t k;
    if constexpr (sizeof(U) == 1) {
      k = load_le64(s + i - 8);
    } else {
      k = Kernel::key8(s + i - 8);
    }
    return short_word_of_key(k >> (64 - 8 * len), len);
  }
  return match_word_units(s + i - len, len, s, end);
}

template <typename U>
inline int match_suffix_units(const U* at, std::size_t avail, const U* begin, const U* end,
                              std::size_t* len) noexcept {
  for (std::size_t n : WORD_LENGTHS) {
    if (n > avail) break;
    const int w = match_word_units(at - n, n, begin, end);
    if (w >= 0) { *len = n; return w; }
  }
  return -1;
}

// The word among those of the lengths in `lengths` (a bit set) that equals
// the units just before `at`, or starting at `at` when `Forward`.
template <bool Forward, typename U>
inline int match_lengths_units(const U* at, std::uint32_t lengths, const U* begin, const U* end,
                               std::size_t* len) noexcept {
  for (; lengths; lengths &= lengths - 1) {
    const auto n = static_cast<std::size_t>(std::countr_zero(lengths));
    const int w = match_word_units(Forward ? at : at - n, n, begin, end);
    if (w >= 0) { *len = n; return w; }
  }
  return -1;
}

template <typename Out>
inline Out* put_glyph(Out* o, int w) noexcept {
  const auto index = static_cast<std::size_t>(w);
  if constexpr (sizeof(Out) == 1) {
    const std::string_view g = GLYPH_TABLE[index].glyph;
    std::memcpy(o, g.data(), g.size());
    return o + g.size();
  } else {
    *o = GLYPH_UNITS[index];
    return o + 1;
  }
}

// Copies `n` bytes from p to o, where o <= p or the two do not overlap. Only
// [o, o + n) is written: compressing in place, the bytes after it are input
// not read yet. Short copies load everything before they store; longer ones
// go forward in 16-byte steps, whose stores never reach a byte not yet
// loaded when o <= p, with the last 16 loaded first.
inline void move_bytes(unsigned char* o, const unsigned char* p, std::size_t n) noexcept {
  struct Chunk16 { std::uint64_t a, b; };
  if (n <= 16) {
    if (n >= 8) {
      std::uint64_t x, y;
      std::memcpy(&x, p, 8);
      std::memcpy(&y, p + n - 8, 8);
      std::memcpy(o, &x, 8);
      std::memcpy(o + n - 8, &y, 8);
    } else if (n >= 4) {
      std::uint32_t x, y;
      std::memcpy(&x, p, 4);
      std::memcpy(&y, p + n - 4, 4);
      std::memcpy(o, &x, 4);
      std::memcpy(o + n - 4, &y, 4);
    } else if (n) {
      const unsigned char x = p[0], y = p[n / 2], z = p[n - 1];
      o[0] = x;
      o[n / 2] = y;
      o[n - 1] = z;
    }
    return;
  }
  Chunk16 last;
  std::memcpy(&last, p + n - 16, 16);
  for (std::size_t k = 0; k + 16 < n; k += 16) {
    Chunk16 c;
    std::memcpy(&c, p + k, 16);
    std::memcpy(o + k, &c, 16);
  }
  std::memcpy(o + n - 16, &last, 16);
}

// Copies `len` units exactly, from the input to the output behind it.
template <typename In, typename Out>
inline Out* copy_units(Out* o, const In* p, std::size_t len) noexcept {
  if constexpr (sizeof(In) == sizeof(Out)) {
    move_bytes(reinterpret_cast<unsigned char*>(o), reinterpret_cast<const unsigned char*>(p), len * sizeof(In));
  } else {
    static_assert(sizeof(In) == 1 && sizeof(Out) == 2, "widening from Latin-1 only");
    for (std::size_t j = 0; j < len; ++j) o[j] = static_cast<unsigned char>(p[j]);
  }
  return o + len;
}

// A copy may write up to kSlackUnits units past its end where that stays
// inside both texts and covers no unit still to be read: into a buffer of its
// own always (the output is never ahead of the input, so a position inside
// the input is inside the output too); in place once the output has fallen
// that far behind the input, so that the extra units land on input already
// consumed. Otherwise every write is exact. Most copies between two matches
// are shorter than kSlackUnits, which are written at once, so that the copy's
// loop (kChunkBytes a step) seldom runs and its exit seldom mispredicts.
inline constexpr std::size_t kChunkBytes = 32;
inline constexpr std::size_t kSlackUnits = 64;

template <bool InPlace, typename In, typename Out>
inline Out* emit_copy(Out* o, const In* s, std::size_t from, std::size_t len, std::size_t n) noexcept {
  if constexpr (sizeof(In) == sizeof(Out)) {
    bool room = from + len + kSlackUnits <= n;
    if constexpr (InPlace)
      room = room && reinterpret_cast<const Out*>(s + from) - o >= static_cast<std::ptrdiff_t>(kSlackUnits);
    const auto* p = reinterpret_cast<const unsigned char*>(s + from);
    auto* q = reinterpret_cast<unsigned char*>(o);
    const std::size_t bytes = len * sizeof(In);
    if (room) {
      constexpr std::size_t first = kSlackUnits * sizeof(In);
      static_assert(first % kChunkBytes == 0);
      // In place, each chunk's source is at least kSlackUnits ahead of its
      // destination, so the two never overlap.
      for (std::size_t k = 0; k < first; k += kChunkBytes) std::memcpy(q + k, p + k, kChunkBytes);
      for (std::size_t k = first; k < bytes; k += kChunkBytes) std::memcpy(q + k, p + k, kChunkBytes);
      return o + len;
    }
    // In place, until the output has fallen kSlackUnits behind: chunks
    // only, once it is a chunk behind, each with the same guarantee.
    if constexpr (InPlace) {
      if (from + len + kChunkBytes / sizeof(In) <= n &&
          p - q >= static_cast<std::ptrdiff_t>(kChunkBytes)) {
        for (std::size_t k = 0; k < bytes; k += kChunkBytes) std::memcpy(q + k, p + k, kChunkBytes);
        return o + len;
      }
    }
  }
  return copy_units(o, s + from, len);
}

// The glyph of word w, which starts at input position `at`: one four-byte
// store where the byte after the glyph is free to take junk.
template <bool InPlace, typename In, typename Out>
inline Out* emit_glyph(Out* o, int w, const In* s, std::size_t at, std::size_t n) noexcept {
  if constexpr (sizeof(Out) == 1) {
    bool room = at + 4 <= n;
    if constexpr (InPlace) room = room && reinterpret_cast<const Out*>(s + at) > o;
    if (room) {
      const auto index = static_cast<std::size_t>(w);
      store_le32(o, GLYPH_BYTES[index]);
      return o + GLYPH_TABLE[index].glyph.size();
    }
  }
  return put_glyph(o, w);
}

// Bits at and above `from` (which may be 64 or more).
inline std::uint64_t bits_from(std::size_t from) noexcept {
  return from >= 64 ? 0 : ~std::uint64_t{0} << from;
}

}  // namespace glyph_codec::detail
