// Internal: the one-pass compressor, generic over the code unit of its input
// (UTF-8 or Latin-1 bytes, or UTF-16 units), of its output (UTF-8 bytes or
// UTF-16 units) and over the classifier that turns 64 units into bit masks
// (portable C++ here, SSE2 and AVX2 in compress_x86.h). Every pattern unit is
// ASCII, so the same decisions hold in each encoding; only copying and the
// glyph's code units differ.
//
// Why one pass gives what the replace-all passes give (for each table entry in
// table order the patterns " w ", "w.", "w,", "w)", "(w", then "  " -> " " and
// "\n\n\n" -> "\n\n"): a replacement keeps its delimiters and puts in only
// non-ASCII units, so it never creates or breaks an occurrence it does not
// overlap. Occurrences overlap in two ways only:
//  - " w w " under pattern 1: the first occurrence consumes the shared space,
//    so of a chain of one word every other one is replaced;
//  - "(a...b." where the letters after "(" start with word a and end with word
//    b and the two share letters: the entry visited first wins, and within one
//    entry patterns 2 to 4 run before pattern 5.
//
// Words are lower-case ASCII, so only letters next to a space, "(", ".", ","
// or ")" can match. The scan classifies 64 units at a time and stops only at
// the few that can change anything: a space or closer whose three units
// before are the end of some word (the ending fingerprint of word_tables.h),
// "(" before a letter, the first of two or more spaces and the first of three
// or more line feeds. Everything else it needs of the delimiters it skips (the
// delimiter before a word and its kind) it reads from the masks, which are
// taken before any output is written over the block, so compressing in place
// never reads a unit it has overwritten.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
// `endings` has bit k set where the fingerprint of the three units before k
// passes; a classifier that does not compute it leaves it all ones.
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
      std::memcpy(&k, p, 8);
      k &= ~std::uint64_t{0} >> (64 - 8 * len);
    } else if (p + len - begin >= 8) {
      std::memcpy(&k, p + len - 8, 8);
      k >>= 64 - 8 * len;
    } else {
      k = 0;
      std::memcpy(&k, p, len);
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
  const auto slot = static_cast<std::size_t>((key * SHORT_WORDS.multiplier) >> 58);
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
      std::memcpy(&k, s + i - 8, 8);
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

template <typename U>
inline int match_prefix_units(const U* p, std::size_t avail, const U* begin, const U* end,
                              std::size_t* len) noexcept {
  for (std::size_t n : WORD_LENGTHS) {
    if (n > avail) break;
    const int w = match_word_units(p, n, begin, end);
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

// Copies `len` units exactly: compressing in place, the units after them are
// input not read yet, so nothing may be written past the end.
template <typename In, typename Out>
inline Out* copy_units(Out* o, const In* p, std::size_t len) noexcept {
  if constexpr (sizeof(In) == sizeof(Out)) {
    // An empty input may have a null data pointer, which memmove must not see.
    if (len) std::memmove(o, p, len * sizeof(In));
  } else {
    static_assert(sizeof(In) == 1 && sizeof(Out) == 2, "widening from Latin-1 only");
    for (std::size_t j = 0; j < len; ++j) o[j] = static_cast<unsigned char>(p[j]);
  }
  return o + len;
}

template <typename Out>
inline Out* fill_units(Out* o, char c, std::size_t len) noexcept {
  for (std::size_t j = 0; j < len; ++j) o[j] = static_cast<Out>(c);
  return o + len;
}

// Bits at and above `from` (which may be 64 or more).
inline std::uint64_t bits_from(std::size_t from) noexcept {
  return from >= 64 ? 0 : ~std::uint64_t{0} << from;
}

// Compresses n units from s into out (room for n units) and returns the
// number of units written. `out` may equal `s` when In and Out are the same
// type: output never overtakes input.
template <typename Kernel, typename In, typename Out>
inline std::size_t compress_blocks(const In* s, std::size_t n, Out* out) noexcept {
  constexpr std::size_t NONE = ~std::size_t{0};
  Out* o = out;
  std::size_t copied = 0;         // input units before this are written
  std::size_t p1_trail = NONE;    // trailing space of the last " w " replaced...
  int p1_word = -1;               // ...and its word
  std::size_t suppressed = NONE;  // closer whose word lost to an earlier "(a"
  std::size_t resume = 0;         // events before this were handled with a run

  // The masks of the block before, for the units just before this one.
  std::uint64_t prev_letters = 0, prev_delims = 0, prev_spaces = 0;
  typename Kernel::Carry carry{};

  for (std::size_t base = 0; base < n; base += 64) {
    const std::size_t len = n - base < 64 ? n - base : 64;
    const UnitMasks u = len == 64 ? Kernel::classify(s + base, carry) : classify_units(s + base, len);
    const std::uint64_t spaces = u.spaces, closers = u.closers, letters = u.letters;
    const std::uint64_t delims = spaces | u.line_feeds | closers | u.openers;

    // Three letters before a space or closer, and their fingerprint.
    std::uint64_t ends = (spaces | closers) & (letters << 1 | prev_letters >> 63) &
                         (letters << 2 | prev_letters >> 62) & (letters << 3 | prev_letters >> 61);
    if constexpr (Kernel::kFingerprint) {
      if (len == 64) ends &= u.endings;
    }
    if (!Kernel::kFingerprint || len < 64) {
      for (std::uint64_t m = ends; m; m &= m - 1) {
        const std::size_t i = base + static_cast<std::size_t>(std::countr_zero(m));
        if (!ending_may_match(unit_value(s[i - 1]) & 0xFF, unit_value(s[i - 2]) & 0xFF,
                              unit_value(s[i - 3]) & 0xFF))
          ends &= ~(std::uint64_t{1} << (i - base));
      }
    }

    // The two units after the block, for runs and "(" that end it.
    const std::uint32_t next0 = base + 64 < n ? unit_value(s[base + 64]) : 0;
    const std::uint32_t next1 = base + 65 < n ? unit_value(s[base + 65]) : 0;
    const std::uint64_t lf = u.line_feeds;
    const std::uint64_t space_runs = spaces & (spaces >> 1 | std::uint64_t{next0 == ' '} << 63);
    const std::uint64_t lf_runs = lf & (lf >> 1 | std::uint64_t{next0 == '\n'} << 63) &
                                  (lf >> 2 | std::uint64_t{next0 == '\n'} << 62 | std::uint64_t{next1 == '\n'} << 63);
    const std::uint64_t opener_words = u.openers & (letters >> 1 | std::uint64_t{next0 - 'a' < 26u} << 63);

    std::uint64_t events = (ends | space_runs | lf_runs | opener_words) & bits_from(resume > base ? resume - base : 0);

    while (events) {
      const auto bit = static_cast<unsigned>(std::countr_zero(events));
      events &= events - 1;
      const std::size_t i = base + bit;
      const std::uint64_t at = std::uint64_t{1} << bit;

      // The first unit after the last delimiter before i, and whether that
      // delimiter is a space. One more than a block back, it is too far for
      // a word to lie between.
      std::size_t after_prev = base == 0 ? 0 : base - 64;
      bool prev_is_space = false;
      if (const std::uint64_t below = delims & (at - 1)) {
        const auto b = static_cast<unsigned>(63 - std::countl_zero(below));
        after_prev = base + b + 1;
        prev_is_space = (spaces >> b) & 1u;
      } else if (prev_delims) {
        const auto b = static_cast<unsigned>(63 - std::countl_zero(prev_delims));
        after_prev = base - 64 + b + 1;
        prev_is_space = (prev_spaces >> b) & 1u;
      }

      if (spaces & at) {
        if ((ends & at) && prev_is_space) {
          // Pattern 1, this space being the trailing one.
          const int w = match_word_ending_at<Kernel>(s, i, i - after_prev, s + n);
          if (w >= 0) {
            if (after_prev - 1 == p1_trail && w == p1_word) {
              p1_trail = NONE;  // its leading space went to the previous one
            } else {
              o = copy_units(o, s + copied, after_prev - copied);
              o = put_glyph(o, w);
              copied = i;
              p1_trail = i;
              p1_word = w;
            }
          }
        }
        if (space_runs & at) {
          std::size_t j = i + static_cast<std::size_t>(std::countr_one(spaces >> bit));
          if (j == base + 64)
            while (j < n && s[j] == ' ') ++j;
          const std::size_t run = j - i;
          o = copy_units(o, s + copied, i - copied);
          o = fill_units(o, ' ', run - run / 2);
          copied = j;
          resume = j;
          events &= bits_from(j - base);
        }
      } else if (closers & at) {
        // Patterns 2 to 4: the word directly before ".", "," or ")".
        if (i != suppressed) {
          const std::size_t cap = i - after_prev < MAX_WORD ? i - after_prev : MAX_WORD;
          std::size_t count = 0;
          while (count < cap && is_lower_unit(s[i - 1 - count])) ++count;
          std::size_t wl = 0;
          const int w = match_suffix_units(s + i, count, s, s + n, &wl);
          if (w >= 0) {
            o = copy_units(o, s + copied, i - wl - copied);
            o = put_glyph(o, w);
            copied = i;
          }
        }
      } else if (u.openers & at) {
        // Pattern 5: the word directly after "(".
        const std::size_t start = i + 1;
        std::size_t run = 0;
        while (run < 2 * MAX_WORD && start + run < n && is_lower_unit(s[start + run])) ++run;
        std::size_t al = 0;
        const int a = match_prefix_units(s + start, run, s, s + n, &al);
        if (a >= 0) {
          bool replace = true;
          const std::size_t end = start + run;
          // A closer word b sharing letters with a: the run is shorter than
          // the two words together.
          if (run < al + MAX_WORD && end < n && is_closer(unit_value(s[end]))) {
            std::size_t bl = 0;
            const int b = match_suffix_units(s + end, run, s, s + n, &bl);
            if (b >= 0 && run < al + bl) {
              if (b <= a) {
                replace = false;  // b's entry first, or the same entry: "w)" before "(w"
              } else {
                suppressed = end;
              }
            }
          }
          if (replace) {
            o = copy_units(o, s + copied, start - copied);
            o = put_glyph(o, a);
            copied = start + al;
          }
        }
      } else {
        // Three or more line feeds.
        std::size_t j = i + 3;
        while (j < n && s[j] == '\n') ++j;
        const std::size_t run = j - i;
        o = copy_units(o, s + copied, i - copied);
        o = fill_units(o, '\n', run - run / 3);
        copied = j;
        resume = j;
        events &= bits_from(j - base);
      }
    }
    prev_letters = letters;
    prev_delims = delims;
    prev_spaces = spaces;
  }
  o = copy_units(o, s + copied, n - copied);
  return static_cast<std::size_t>(o - out);
}

}  // namespace glyph_codec::detail
