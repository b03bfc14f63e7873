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
// "(" before the start of some word (taken at the third letter, so that all
// the units it needs are behind it), the first of two or more spaces and the
// first of three or more line feeds. Everything else it needs of the delimiters it skips (the
// delimiter before a word and its kind) it reads from the masks, which are
// taken before any output is written over the block, so compressing in place
// never reads a unit it has overwritten.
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
// of word endings, `beginnings` where the units k-2, k-1, k pass that of word
// beginnings; a classifier that does not compute them leaves them all ones.
struct UnitMasks {
  std::uint64_t spaces = 0;
  std::uint64_t line_feeds = 0;
  std::uint64_t closers = 0;
  std::uint64_t openers = 0;
  std::uint64_t letters = 0;
  std::uint64_t endings = ~std::uint64_t{0};
  std::uint64_t beginnings = ~std::uint64_t{0};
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

// A copy may write up to this many bytes past its end where that stays
// inside both texts and covers no unit still to be read: into a buffer of its
// own always (the output is never ahead of the input, so a position inside
// the input is inside the output too); in place once the output has fallen
// that far behind the input, so that the extra bytes land on input already
// consumed. Otherwise every write is exact.
inline constexpr std::size_t kSlackBytes = 32;

template <bool InPlace, typename In, typename Out>
inline Out* emit_copy(Out* o, const In* s, std::size_t from, std::size_t len, std::size_t n) noexcept {
  if constexpr (sizeof(In) == sizeof(Out)) {
    constexpr std::size_t slack = kSlackBytes / sizeof(In);
    bool room = from + len + slack <= n;
    if constexpr (InPlace) room = room && reinterpret_cast<const Out*>(s + from) - o >= static_cast<std::ptrdiff_t>(slack);
    if (room) {
      const auto* p = reinterpret_cast<const unsigned char*>(s + from);
      auto* q = reinterpret_cast<unsigned char*>(o);
      const std::size_t bytes = len * sizeof(In);
      struct Chunk { std::uint64_t x[4]; };
      static_assert(sizeof(Chunk) == kSlackBytes);
      for (std::size_t k = 0; k < bytes; k += sizeof(Chunk)) {
        Chunk c;
        std::memcpy(&c, p + k, sizeof c);
        std::memcpy(q + k, &c, sizeof c);
      }
      return o + len;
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

// Compresses n units from s into out (room for n units) and returns the
// number of units written. With InPlace, `out` is `s` (In and Out the same
// type): output never overtakes input.
template <typename Kernel, bool InPlace, typename In, typename Out>
[[nodiscard]] inline std::size_t compress_blocks(const In* s, std::size_t n, Out* out) noexcept {
  constexpr std::size_t NONE = ~std::size_t{0};
  Out* o = out;
  std::size_t copied = 0;         // input units before this are written
  std::size_t p1_trail = NONE;    // trailing space of the last " w " replaced...
  int p1_word = -1;               // ...and its word
  std::size_t suppressed = NONE;  // closer whose word lost to an earlier "(a"
  std::size_t resume = 0;         // events before this were handled with a run

  // The masks of the block before, for the units just before this one.
  std::uint64_t prev_letters = 0, prev_delims = 0, prev_spaces = 0, prev_openers = 0;
  typename Kernel::Carry carry{};

  for (std::size_t base = 0; base < n; base += 64) {
    const std::size_t len = n - base < 64 ? n - base : 64;
    const UnitMasks u = len == 64 ? Kernel::classify(s + base, carry) : classify_units(s + base, len);
    const std::uint64_t spaces = u.spaces, closers = u.closers, letters = u.letters;
    const std::uint64_t delims = spaces | u.line_feeds | closers | u.openers;

    // Three letters before a space or closer, and their fingerprint; three
    // letters after "(", at the third, and theirs.
    const std::uint64_t letters1 = letters << 1 | prev_letters >> 63;
    const std::uint64_t letters2 = letters << 2 | prev_letters >> 62;
    std::uint64_t ends = (spaces | closers) & letters1 & letters2 & (letters << 3 | prev_letters >> 61);
    std::uint64_t opener_words = (u.openers << 3 | prev_openers >> 61) & letters & letters1 & letters2;
    if constexpr (Kernel::kFingerprint) {
      if (len == 64) {
        ends &= u.endings;
        opener_words &= u.beginnings;
      }
    }
    if (!Kernel::kFingerprint || len < 64) {
      for (std::uint64_t m = ends; m; m &= m - 1) {
        const std::size_t i = base + static_cast<std::size_t>(std::countr_zero(m));
        if (!fingerprint_passes(ENDINGS, unit_value(s[i - 1]) & 0xFF, unit_value(s[i - 2]) & 0xFF,
                                unit_value(s[i - 3]) & 0xFF))
          ends &= ~(std::uint64_t{1} << (i - base));
      }
      for (std::uint64_t m = opener_words; m; m &= m - 1) {
        const std::size_t i = base + static_cast<std::size_t>(std::countr_zero(m));
        if (!fingerprint_passes(BEGINNINGS, unit_value(s[i]) & 0xFF, unit_value(s[i - 1]) & 0xFF,
                                unit_value(s[i - 2]) & 0xFF))
          opener_words &= ~(std::uint64_t{1} << (i - base));
      }
    }

    // The two units after the block, for runs that end it.
    const std::uint32_t next0 = base + 64 < n ? unit_value(s[base + 64]) : 0;
    const std::uint32_t next1 = base + 65 < n ? unit_value(s[base + 65]) : 0;
    const std::uint64_t lf = u.line_feeds;
    const std::uint64_t space_runs = spaces & (spaces >> 1 | std::uint64_t{next0 == ' '} << 63);
    const std::uint64_t lf_runs = lf & (lf >> 1 | std::uint64_t{next0 == '\n'} << 63) &
                                  (lf >> 2 | std::uint64_t{next0 == '\n'} << 62 | std::uint64_t{next1 == '\n'} << 63);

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
      const auto find_prev = [&] {
        if (const std::uint64_t below = delims & (at - 1)) {
          const auto b = static_cast<unsigned>(63 - std::countl_zero(below));
          after_prev = base + b + 1;
          prev_is_space = (spaces >> b) & 1u;
        } else if (prev_delims) {
          const auto b = static_cast<unsigned>(63 - std::countl_zero(prev_delims));
          after_prev = base - 64 + b + 1;
          prev_is_space = (prev_spaces >> b) & 1u;
        }
      };

      // A run of spaces or line feeds [from, to) of which the first `kept`
      // stay: those of the input, copied with the text before them.
      const auto thin_run = [&](std::size_t from, std::size_t to, std::size_t kept) {
        o = emit_copy<InPlace>(o, s, copied, from + kept - copied, n);
        copied = to;
        resume = to;
        events &= bits_from(to - base);
      };

      if (spaces & at) {
        if (ends & at) find_prev();
        const std::size_t word_len = i - after_prev;
        if ((ends & at) && prev_is_space) {
          // Pattern 1, this space being the trailing one.
          const int w = match_word_ending_at<Kernel>(s, i, word_len, s + n);
          if (w >= 0) {
            if (after_prev - 1 == p1_trail && w == p1_word) {
              p1_trail = NONE;  // its leading space went to the previous one
            } else {
              o = emit_copy<InPlace>(o, s, copied, after_prev - copied, n);
              o = emit_glyph<InPlace>(o, w, s, after_prev, n);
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
          thin_run(i, j, (j - i) - (j - i) / 2);
        }
      } else if (closers & at) {
        // Patterns 2 to 4: the word directly before ".", "," or ")".
        if (i != suppressed) {
          // The letters just before i, from the masks: bit 63 is unit i - 1.
          const std::uint64_t before = bit ? letters << (64 - bit) | prev_letters >> bit : prev_letters;
          const auto run = static_cast<std::size_t>(std::countl_one(before));
          const std::size_t count = run < MAX_WORD ? run : MAX_WORD;
          std::size_t wl = 0;
          const std::uint32_t lengths =
              count < 3 ? 0
                        : trigram_lengths(ENDING_LENGTHS, unit_value(s[i - 1]), unit_value(s[i - 2]),
                                          unit_value(s[i - 3])) & ((std::uint32_t{2} << count) - 1);
          const int w = match_lengths_units<false>(s + i, lengths, s, s + n, &wl);
          if (w >= 0) {
            o = emit_copy<InPlace>(o, s, copied, i - wl - copied, n);
            o = emit_glyph<InPlace>(o, w, s, i - wl, n);
            copied = i;
          }
        }
      } else if (!(lf & at)) {
        // Pattern 5: the word directly after "(", three units back.
        const std::size_t start = i - 2;
        const std::uint32_t begins =
            start + 3 <= n ? trigram_lengths(BEGINNING_LENGTHS, unit_value(s[start]), unit_value(s[start + 1]),
                                             unit_value(s[start + 2]))
                           : 0;
        std::size_t run = 0;
        if (begins)
          while (run < 2 * MAX_WORD && start + run < n && is_lower_unit(s[start + run])) ++run;
        std::size_t al = 0;
        const std::uint32_t fits = run >= 31 ? ~std::uint32_t{0} : (std::uint32_t{2} << run) - 1;
        const int a = match_lengths_units<true>(s + start, begins & fits, s, s + n, &al);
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
            o = emit_copy<InPlace>(o, s, copied, start - copied, n);
            o = emit_glyph<InPlace>(o, a, s, start, n);
            copied = start + al;
          }
        }
      } else {
        // Three or more line feeds.
        std::size_t j = i + 3;
        while (j < n && s[j] == '\n') ++j;
        thin_run(i, j, (j - i) - (j - i) / 3);
      }
    }
    prev_letters = letters;
    prev_delims = delims;
    prev_spaces = spaces;
    prev_openers = u.openers;
  }
  o = copy_units(o, s + copied, n - copied);
  return static_cast<std::size_t>(o - out);
}

}  // namespace glyph_codec::detail
