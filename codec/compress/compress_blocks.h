// Internal: the one-pass compressor, generic over the code unit of its input
// and output and over the classifier that turns 64 units into bit masks
// (PortableCompress in compress_portable.h, SSE2 and AVX2 in
// x86/compress_x86.h), with the steps it takes: word matching by packed keys,
// glyph stores and the copies between matches.
// Every pattern unit is ASCII, so the same decisions hold in each encoding;
// only copying and the glyph's code units differ.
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
// before are the end of some word (the ending fingerprint of compress_tables.h),
// "(" before the start of some word (taken at the third letter, so that all
// the units it needs are behind it), the first of two or more spaces and the
// first of three or more line feeds. Where the word before a stop starts
// (after the run of letters that ends there) it reads from the masks, which
// are taken before any output is written over the block, so compressing in
// place never reads a unit it has overwritten.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_order.h"
#include "compress/compress_portable.h"
#include "compress/compress_tables.h"
#include "glyph_codec.h"
#include "kernel_dispatch.h"

namespace glyph_codec::detail {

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
      // Every glyph is two or three bytes, three where its lead byte is 1110xxxx:
      // the length comes with the bytes, without a load of its own.
      const std::uint32_t bytes = GLYPH_BYTES[static_cast<std::size_t>(w)];
      store_le32(o, bytes);
      return o + 2 + static_cast<std::size_t>((bytes & 0xF0) == 0xE0);
    }
  }
  return put_glyph(o, w);
}

// Bits at and above `from` (which may be 64 or more).
inline std::uint64_t bits_from(std::size_t from) noexcept {
  return from >= 64 ? 0 : ~std::uint64_t{0} << from;
}

// Whether the scan copies ahead (BlockScan::kAhead): where the policy asks
// for it (kCopyAhead), and where it widens Latin-1 to UTF-16 with a policy
// that gives the vector copy (widen_64), since the exact copies would widen
// one unit at a time.
template <typename Kernel, typename In, typename Out>
constexpr bool copies_ahead() {
  if constexpr (sizeof(In) == sizeof(Out)) {
    if constexpr (requires { Kernel::kCopyAhead; }) {
      return Kernel::kCopyAhead;
    } else {
      return false;
    }
  } else {
    return requires(Out* o, const In* p) { Kernel::widen_64(o, p); };
  }
}

// Compresses n units from s into out (room for n units). With InPlace, `out`
// is `s` (In and Out the same type): output never overtakes input. Each step
// below is one pattern or one whitespace run; all are inlined into run().
template <typename Kernel, bool InPlace, typename In, typename Out>
class BlockScan {
 public:
  BlockScan(const In* s, std::size_t n, Out* out) noexcept : s_(s), n_(n), out_(out), o_(out) {}

  // The number of units written.
  GLYPH_CODEC_ALWAYS_INLINE std::size_t run() noexcept {
    // With a vector classifier, each block is classified before the one
    // ahead of it is scanned, so that the scan's branches on a block's masks
    // (above all the end of its stops) find them computed and resolve early.
    // The scalar fingerprint check of the others has branches of its own,
    // which this order makes slower.
    constexpr bool kEarly = Kernel::kFingerprint;
    Block b = classify_block(0, Block{});
    for (base_ = 0; base_ < n_; base_ += 64) {
      prev_letters_ = letters_;
      prev_spaces_ = spaces_;
      Block next;
      if (kEarly && base_ + 64 < n_) next = classify_block(base_ + 64, b);
      spaces_ = b.spaces;
      closers_ = b.closers;
      letters_ = b.letters;
      line_feeds_ = b.line_feeds;
      ends_ = b.ends;
      space_runs_ = b.space_runs;
      events_ = b.events & bits_from(resume_ > base_ ? resume_ - base_ : 0);
      copy_block_ahead();
      while (events_) {
        const auto bit = static_cast<unsigned>(std::countr_zero(events_));
        events_ &= events_ - 1;
        on_event(bit);
      }
      if (!kEarly && base_ + 64 < n_) next = classify_block(base_ + 64, b);
      b = next;
    }
    o_ = copy_units(o_, s_ + copied_, n_ - copied_);
    return static_cast<std::size_t>(o_ - out_);
  }

 private:
  static constexpr std::size_t NONE = ~std::size_t{0};

  // A block's masks and the positions where something can change.
  struct Block {
    std::uint64_t spaces = 0, closers = 0, letters = 0, line_feeds = 0, openers = 0;
    std::uint64_t ends = 0, space_runs = 0, events = 0;
  };

  // The block at `base`, after the block `before`. Its stops before resume_
  // are dropped when it is scanned, since the runs of the block before can
  // still move resume_.
  GLYPH_CODEC_ALWAYS_INLINE Block classify_block(std::size_t base, const Block& before) noexcept {
    const std::size_t len = n_ - base < 64 ? n_ - base : 64;
    const UnitMasks u = len == 64 ? Kernel::classify(s_ + base, carry_) : classify_units(s_ + base, len);
    Block b;
    b.spaces = u.spaces;
    b.closers = u.closers;
    b.letters = u.letters;
    b.line_feeds = u.line_feeds;
    b.openers = u.openers;

    // Three letters before a space or closer, and their fingerprint; three
    // letters after "(", at the third, and theirs.
    const std::uint64_t letters1 = b.letters << 1 | before.letters >> 63;
    const std::uint64_t letters2 = b.letters << 2 | before.letters >> 62;
    b.ends = ((b.spaces & after_space_runs(b, before)) | b.closers) & letters1 & letters2 &
             (b.letters << 3 | before.letters >> 61);
    std::uint64_t opener_words = (b.openers << 3 | before.openers >> 61) & b.letters & letters1 & letters2;
    if constexpr (Kernel::kFingerprint) {
      if (len == 64) {
        b.ends &= u.endings;
        if (opener_words) opener_words &= Kernel::beginnings(carry_);
      }
    }
    if (!Kernel::kFingerprint || len < 64) opener_words = drop_by_fingerprint(base, b, opener_words);

    // The two units after the block, for runs that end it.
    const std::uint32_t next0 = base + 64 < n_ ? unit_value(s_[base + 64]) : 0;
    const std::uint32_t next1 = base + 65 < n_ ? unit_value(s_[base + 65]) : 0;
    const std::uint64_t lf = b.line_feeds;
    b.space_runs = b.spaces & (b.spaces >> 1 | std::uint64_t{next0 == ' '} << 63);
    const std::uint64_t lf_runs = lf & (lf >> 1 | std::uint64_t{next0 == '\n'} << 63) &
                                  (lf >> 2 | std::uint64_t{next0 == '\n'} << 62 | std::uint64_t{next1 == '\n'} << 63);

    b.events = b.ends | b.space_runs | lf_runs | opener_words;
    return b;
  }

  // The units just after a run of letters that starts right after a space:
  // adding the run's first bit carries through the run onto the unit after
  // it, and out of the block into the next when the run goes on there. A
  // space elsewhere ends no " w " (pattern 1 needs a space before the word),
  // so it need not stop the scan.
  GLYPH_CODEC_ALWAYS_INLINE std::uint64_t after_space_runs(const Block& b, const Block& before) noexcept {
    const std::uint64_t starts = b.letters & (b.spaces << 1 | before.spaces >> 63);
    const std::uint64_t sum = b.letters + starts;
    const std::uint64_t total = sum + run_carry_;
    run_carry_ = static_cast<std::uint64_t>(sum < b.letters) | static_cast<std::uint64_t>(total < sum);
    return total & ~b.letters;
  }

  // Where the classifier computed no fingerprints: the scalar check of each
  // candidate ending (kept in b.ends) and of each "(" word (returned).
  GLYPH_CODEC_ALWAYS_INLINE std::uint64_t drop_by_fingerprint(std::size_t base, Block& b,
                                                              std::uint64_t opener_words) const noexcept {
    for (std::uint64_t m = b.ends; m; m &= m - 1) {
      const std::size_t i = base + static_cast<std::size_t>(std::countr_zero(m));
      if (!fingerprint_passes(ENDINGS, unit_value(s_[i - 1]) & 0xFF, unit_value(s_[i - 2]) & 0xFF,
                              unit_value(s_[i - 3]) & 0xFF))
        b.ends &= ~(std::uint64_t{1} << (i - base));
    }
    for (std::uint64_t m = opener_words; m; m &= m - 1) {
      const std::size_t i = base + static_cast<std::size_t>(std::countr_zero(m));
      if (!fingerprint_passes(BEGINNINGS, unit_value(s_[i]) & 0xFF, unit_value(s_[i - 1]) & 0xFF,
                              unit_value(s_[i - 2]) & 0xFF))
        opener_words &= ~(std::uint64_t{1} << (i - base));
    }
    return opener_words;
  }

  GLYPH_CODEC_ALWAYS_INLINE void on_event(unsigned bit) noexcept {
    const std::size_t i = base_ + bit;
    const std::uint64_t at = std::uint64_t{1} << bit;
    if (spaces_ & at) {
      if (ends_ & at) surrounded_word(i, bit);
      if (space_runs_ & at) space_run(i, bit);
    } else if (closers_ & at) {
      if (i != suppressed_) word_before_closer(i, bit);
    } else if (!(line_feeds_ & at)) {
      word_after_opener(i);
    } else {
      line_feed_run(i);
    }
  }

  // The letters just before i (a bit of this block), from the masks: bit 63
  // is unit i - 1.
  GLYPH_CODEC_ALWAYS_INLINE std::uint64_t letters_before(unsigned bit) const noexcept {
    return (letters_ << 1) << (63 - bit) | prev_letters_ >> bit;
  }

  // Into a buffer of its own, with a policy whose 64 units are one vector
  // (kCopyAhead) or that widens Latin-1 to UTF-16 by vectors (widen_64), the
  // output runs ahead of the scan: each block is copied whole as if nothing
  // in it changed, and after each change the 64 units that follow it are
  // copied again at their new place. The copy before a change is then
  // already written, and no copy loops or branches on its length. With
  // narrower vectors and no widening, the extra stores cost more than they
  // save. Compressing in place, a copy ahead would overwrite input not read
  // yet, so there every copy is exact and made when it is needed.
  static constexpr bool kAhead = copies_ahead<Kernel, In, Out>() && !InPlace;

  // 64 units from p to o (widened from Latin-1 by the policy).
  GLYPH_CODEC_ALWAYS_INLINE static void copy_64(Out* o, const In* p) noexcept {
    if constexpr (sizeof(In) == sizeof(Out)) {
      std::memcpy(o, p, 64 * sizeof(In));
    } else {
      Kernel::widen_64(o, p);
    }
  }

  // The block, behind what the output already holds, where that is
  // contiguous with it.
  GLYPH_CODEC_ALWAYS_INLINE void copy_block_ahead() noexcept {
    if constexpr (kAhead) {
      if (base_ >= copied_ && ahead_ >= base_ && base_ + 64 <= n_) {
        copy_64(o_ + (base_ - copied_), s_ + base_);
        ahead_ = base_ + 64;
      }
    }
  }

  // The input up to `from`, written unless it is already.
  GLYPH_CODEC_ALWAYS_INLINE void copy_to(std::size_t from) noexcept {
    if (kAhead && ahead_ >= from) {
      o_ += from - copied_;
    } else {
      o_ = emit_copy<InPlace>(o_, s_, copied_, from - copied_, n_);
    }
  }

  // The input resumes at `to`: the 64 units from there, if the output runs ahead.
  GLYPH_CODEC_ALWAYS_INLINE void resume_at(std::size_t to) noexcept {
    copied_ = to;
    if constexpr (kAhead) {
      if (to + 64 <= n_) {
        copy_64(o_, s_ + to);
        ahead_ = to + 64;
      } else {
        ahead_ = to;
      }
    }
  }

  // The input up to `from`, then the glyph of word w, which stands in the
  // input from `from` to `to`.
  GLYPH_CODEC_ALWAYS_INLINE void replace(std::size_t from, int w, std::size_t to) noexcept {
    copy_to(from);
    o_ = emit_glyph<InPlace>(o_, w, s_, from, n_);
    resume_at(to);
  }

  // The eight units before i as bytes, i >= 8.
  GLYPH_CODEC_ALWAYS_INLINE std::uint64_t key_before(std::size_t i) const noexcept {
    if constexpr (sizeof(In) == 1) {
      return load_le64(s_ + i - 8);
    } else {
      return Kernel::key8(s_ + i - 8);
    }
  }

  // Pattern 1, " w ", the space at i being the trailing one. The word is the
  // run of letters before i, which starts right after a space (ends_ holds
  // no other space).
  GLYPH_CODEC_ALWAYS_INLINE void surrounded_word(std::size_t i, unsigned bit) noexcept {
    const auto len = static_cast<std::size_t>(std::countl_one(letters_before(bit)));
    const std::size_t start = i - len;
    int w;
    if (len <= 8 && i >= 8) [[likely]] {
      w = short_word_of_key(key_before(i) >> (64 - 8 * len), len);
    } else {
      w = match_word_units(s_ + start, len, s_, s_ + n_);
    }
    if (w < 0) return;
    if (start - 1 == p1_trail_ && w == p1_word_) {
      p1_trail_ = NONE;  // its leading space went to the previous one
      return;
    }
    replace(start, w, i);
    p1_trail_ = i;
    p1_word_ = w;
  }

  // Patterns 2 to 4: the word directly before ".", "," or ")" at i.
  GLYPH_CODEC_ALWAYS_INLINE void word_before_closer(std::size_t i, unsigned bit) noexcept {
    const auto run = static_cast<std::size_t>(std::countl_one(letters_before(bit)));
    const std::size_t count = run < MAX_WORD ? run : MAX_WORD;
    if (count < 3) return;
    const std::uint32_t lengths =
        trigram_lengths(ENDING_LENGTHS, unit_value(s_[i - 1]), unit_value(s_[i - 2]), unit_value(s_[i - 3])) &
        ((std::uint32_t{2} << count) - 1);
    std::size_t wl = 0;
    const int w = match_lengths_units<false>(s_ + i, lengths, s_, s_ + n_, &wl);
    if (w >= 0) replace(i - wl, w, i);
  }

  // Pattern 5: the word directly after "(", whose third letter is at i.
  GLYPH_CODEC_ALWAYS_INLINE void word_after_opener(std::size_t i) noexcept {
    const std::size_t start = i - 2;
    const std::uint32_t begins =
        start + 3 <= n_ ? trigram_lengths(BEGINNING_LENGTHS, unit_value(s_[start]), unit_value(s_[start + 1]),
                                          unit_value(s_[start + 2]))
                        : 0;
    if (!begins) return;
    std::size_t run = 0;
    while (run < 2 * MAX_WORD && start + run < n_ && is_lower_unit(s_[start + run])) ++run;
    std::size_t al = 0;
    const std::uint32_t fits = run >= 31 ? ~std::uint32_t{0} : (std::uint32_t{2} << run) - 1;
    const int a = match_lengths_units<true>(s_ + start, begins & fits, s_, s_ + n_, &al);
    if (a < 0) return;
    const std::size_t end = start + run;
    // A closer word b sharing letters with a: the run is shorter than the
    // two words together.
    if (run < al + MAX_WORD && end < n_ && is_closer(unit_value(s_[end]))) {
      std::size_t bl = 0;
      const int b = match_suffix_units(s_ + end, run, s_, s_ + n_, &bl);
      if (b >= 0 && run < al + bl) {
        if (b <= a) return;  // b's entry first, or the same entry: "w)" before "(w"
        suppressed_ = end;
      }
    }
    replace(start, a, start + al);
  }

  // A run of spaces or line feeds [from, to) of which the first `kept`
  // stay: those of the input, copied with the text before them.
  GLYPH_CODEC_ALWAYS_INLINE void thin_run(std::size_t from, std::size_t to, std::size_t kept) noexcept {
    copy_to(from + kept);
    resume_at(to);
    resume_ = to;
    events_ &= bits_from(to - base_);
  }

  // Two or more spaces from i: every pair becomes one.
  GLYPH_CODEC_ALWAYS_INLINE void space_run(std::size_t i, unsigned bit) noexcept {
    std::size_t j = i + static_cast<std::size_t>(std::countr_one(spaces_ >> bit));
    if (j == base_ + 64)
      while (j < n_ && s_[j] == ' ') ++j;
    thin_run(i, j, (j - i) - (j - i) / 2);
  }

  // Three or more line feeds from i: every three become two.
  GLYPH_CODEC_ALWAYS_INLINE void line_feed_run(std::size_t i) noexcept {
    std::size_t j = i + 3;
    while (j < n_ && s_[j] == '\n') ++j;
    thin_run(i, j, (j - i) - (j - i) / 3);
  }

  const In* const s_;
  const std::size_t n_;
  Out* const out_;
  Out* o_;
  std::size_t copied_ = 0;        // input units before this are written
  std::size_t ahead_ = 0;         // ...and up to this, after o_ (kAhead)
  std::size_t p1_trail_ = NONE;   // trailing space of the last " w " replaced...
  int p1_word_ = -1;              // ...and its word
  std::size_t suppressed_ = NONE; // closer whose word lost to an earlier "(a"
  std::size_t resume_ = 0;        // events before this were handled with a run

  // This block: where it starts, its masks, its candidates, what is left.
  std::size_t base_ = 0;
  std::uint64_t spaces_ = 0, closers_ = 0, letters_ = 0, line_feeds_ = 0;
  std::uint64_t ends_ = 0, space_runs_ = 0, events_ = 0;
  // The masks of the block before, for the units just before this one.
  std::uint64_t prev_letters_ = 0, prev_spaces_ = 0;
  std::uint64_t run_carry_ = 0;  // a run after a space reaches into this block
  typename Kernel::Carry carry_{};
};

template <typename Kernel, bool InPlace, typename In, typename Out>
[[nodiscard]] GLYPH_CODEC_ALWAYS_INLINE std::size_t compress_blocks(const In* s, std::size_t n, Out* out) noexcept {
  return BlockScan<Kernel, InPlace, In, Out>(s, n, out).run();
}

}  // namespace glyph_codec::detail
