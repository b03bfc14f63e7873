// Internal: the block loops of decompression, generic over a policy of
// block primitives (kernel_dispatch.h): PortableDecompress in
// decompress_portable.h, SSE2 and AVX2 in x86/decompress_x86.h. A policy
// defines
//   BLOCK, UNITS          bytes and UTF-16 units one step looks at;
//   first_lead(p)         index of the first byte of p[0..BLOCK) that may
//                         start a glyph (a lead byte), or BLOCK;
//   first_wide(p)         index of the first unit of p[0..UNITS) at or above
//                         0x100 (every glyph is), or UNITS;
//   copy_block, put_units  one step's worth of bytes, or of units as units
//                         or as bytes (exact for units below 0x100);
//   Narrower              the policy whose loop finishes what this one's
//                         leaves (void for the last);
// and the loops stop where less than one step is left, with `i` and `o`
// where the next, narrower loop (or the caller's last unit loop) goes on.
//
// Stores may run past what a step produces: every word is at least as long as
// its glyph, so the output from `o` on has at least n - i bytes (or units)
// still to come, and whatever lands there is overwritten by the exact result
// later. Stores of a whole padded word (put_word) are made where
// n - i >= WORD_ROOM.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "decompress/decompress_tables.h"
#include "kernel_dispatch.h"

namespace glyph_codec::detail {

// A word at o, as bytes or units: all WORD_ROOM of them where the output has
// room past the word (one store of fixed size), else just the word.
inline void put_word(unsigned char* o, const ExpandedWord& w, bool room) noexcept {
  if (room) {
    std::memcpy(o, w.bytes.data(), WORD_ROOM);
  } else {
    std::memcpy(o, w.bytes.data(), w.length);
  }
}
inline void put_word(char16_t* o, const ExpandedWord& w, bool room) noexcept {
  if (room) {
    std::memcpy(o, w.units.data(), WORD_ROOM * sizeof(char16_t));
  } else {
    std::memcpy(o, w.units.data(), w.length * sizeof(char16_t));
  }
}

template <typename Kernel>
inline void size_utf8_blocks(const unsigned char* s, std::size_t n, std::size_t& i_io,
                             std::size_t& total_io) noexcept {
  std::size_t i = i_io, total = total_io;
  while (i + Kernel::BLOCK <= n) {
    const std::size_t k = Kernel::first_lead(s + i);
    i += k;
    if (k == Kernel::BLOCK) continue;
    if (const ExpandedWord* w = glyph_at(s + i, n - i)) {
      total += static_cast<std::size_t>(w->length - w->glyph_bytes);
      i += w->glyph_bytes;
    } else {
      ++i;
    }
  }
  i_io = i;
  total_io = total;
}

template <typename Kernel>
inline void expand_utf8_blocks(const unsigned char* s, std::size_t n, std::size_t& i_io,
                               unsigned char*& o_io) noexcept {
  std::size_t i = i_io;
  unsigned char* o = o_io;
  while (i + Kernel::BLOCK <= n) {
    Kernel::copy_block(o, s + i);
    const std::size_t k = Kernel::first_lead(s + i);
    i += k;
    o += k;
    if (k == Kernel::BLOCK) continue;
    const ExpandedWord* w = glyph_at(s + i, n - i);
    if (!w) {
      *o++ = s[i++];
      continue;
    }
    put_word(o, *w, n - i >= WORD_ROOM);
    o += w->length;
    i += w->glyph_bytes;
  }
  i_io = i;
  o_io = o;
}

// The glyph at p, or null, where p[0] is a lead byte of a glyph and three
// bytes from p are readable: both readings of the sequence are made and one
// is chosen without a branch, since two- and three-byte glyphs mix freely.
inline const ExpandedWord* glyph_at_lead(const unsigned char* p) noexcept {
  const std::uint32_t b0 = p[0], b1 = p[1], b2 = p[2];
  const bool two = (b0 & 0xE0) == 0xC0;
  const std::uint32_t cp2 = (b0 & 0x1Fu) << 6 | (b1 & 0x3Fu);
  const std::uint32_t cp3 = (b0 & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu);
  const bool continued = (b1 & 0xC0) == 0x80 && (two || (b2 & 0xC0) == 0x80);
  std::uint32_t cp = two ? cp2 : cp3;
  cp = continued && cp < CODE_POINT_LIMIT ? cp : 0;
  const std::uint8_t k = WORD_OF_CODE_POINT[cp];
  const ExpandedWord* w = &GLYPH_WORDS.words[k ? k - 1u : 0];
  // Only the glyph's own length of sequence counts (no overlong forms).
  return k && w->glyph_bytes == (two ? 2u : 3u) ? w : nullptr;
}

// The loops over lead bytes, for policies with `lead_mask(p)` (bit k set
// where byte k of the 64 at p is a glyph lead byte): first the positions of
// every lead byte of a stretch of LEAD_STRETCH bytes, written out two at a
// time without a branch per byte, then one step per position. With a glyph
// every few dozen bytes, a loop that asks "is there a glyph in this block?"
// mispredicts about once per glyph; these seldom do. Long stretches ran
// faster on texts of megabytes, which come from memory rather than from the
// core's cache (docs/performance.md); the positions of one take 32 KiB of
// stack.
inline constexpr std::size_t LEAD_STRETCH = 16384;

// The offsets from `base` of the bits set in mask(b) for each block of 64
// from b = base to `end`, into `at` (room for end - base + 4); returns their
// number.
template <std::size_t PUTS, typename Mask>
GLYPH_CODEC_ALWAYS_INLINE std::size_t list_positions(std::size_t base, std::size_t end, std::uint16_t* at,
                                                     Mask mask) noexcept {
  std::size_t count = 0;
  for (std::size_t b = base; b < end; b += 64) {
    std::uint64_t m = mask(b);
    const auto off = static_cast<std::uint16_t>(b - base);
    const auto found = static_cast<std::size_t>(std::popcount(m));
    // Four at once, whether or not there are so many (a block seldom has
    // more): the ones past `found` are written over by the next block's.
    const auto put = [&](std::size_t k) {
      at[count + k] = static_cast<std::uint16_t>(off + std::countr_zero(m));
      m &= m - 1;
    };
    put(0);
    if constexpr (PUTS > 1) put(1);
    if constexpr (PUTS > 2) {
      put(2);
      put(3);
    }
    for (std::size_t k = PUTS; k < found; ++k) put(k);
    count += found;
  }
  return count;
}

// The offsets from `base` of the lead bytes of [base, end), whole blocks of
// 64.
template <typename Kernel, std::size_t PUTS = 2>
inline std::size_t list_leads(const unsigned char* s, std::size_t base, std::size_t end,
                              std::uint16_t* at) noexcept {
  return list_positions<PUTS>(base, end, at, [s](std::size_t b) { return Kernel::lead_mask(s + b); });
}

// Expansion: each step copies the span before its lead byte with SPAN bytes
// of fixed stores (a loop only for longer spans) and stores the padded word.
// Every position it takes is at least SPAN bytes before the end, so each
// over-long load and store stays inside the input and the output.
template <typename Kernel>
inline void expand_utf8_spans(const unsigned char* s, std::size_t n, std::size_t& i_io,
                              unsigned char*& o_io) noexcept {
  constexpr std::size_t SPAN = Kernel::SPAN;
  static_assert(SPAN % Kernel::BLOCK == 0 && SPAN >= WORD_ROOM);
  if (n < SPAN + 64) return;
  const std::size_t limit = n - SPAN;  // blocks end at or before it
  std::size_t i = i_io;
  unsigned char* o = o_io;
  std::uint16_t at[LEAD_STRETCH + 4];
  const auto copy_span = [&](std::size_t len) {
    for (std::size_t k = 0; k < SPAN; k += Kernel::BLOCK) Kernel::copy_block(o + k, s + i + k);
    for (std::size_t k = SPAN; k < len; k += Kernel::BLOCK) Kernel::copy_block(o + k, s + i + k);
    o += len;
    i += len;
  };
  std::size_t base = i;
  while (base + 64 <= limit) {
    const std::size_t end = limit - base < LEAD_STRETCH ? base + (limit - base) / 64 * 64 : base + LEAD_STRETCH;
    const std::size_t count = list_leads<Kernel>(s, base, end, at);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t p = base + at[k];
      copy_span(p - i);
      if (const ExpandedWord* w = glyph_at_lead(s + p)) {
        std::memcpy(o, w->bytes.data(), WORD_ROOM);
        o += w->length;
        i += w->glyph_bytes;
      } else {
        *o++ = s[i++];
      }
    }
    // What is left of the stretch holds no lead byte: it goes with the next
    // span.
    base = end;
  }
  // Nor does what is left before `base`: copied in whole blocks, which end
  // before the last SPAN bytes, rather than by the block loop.
  const std::size_t len = base > i ? base - i : 0;
  for (std::size_t k = 0; k < len; k += Kernel::BLOCK) Kernel::copy_block(o + k, s + i + k);
  i_io = i + len;
  o_io = o + len;
}

// Sizing: the growth of each glyph, added without a branch. The last block
// ends two bytes before the end, so that every lead byte has the two bytes
// that glyph_at_lead reads after it.
template <typename Kernel>
inline void size_utf8_spans(const unsigned char* s, std::size_t n, std::size_t& i_io,
                            std::size_t& total_io) noexcept {
  if (n < 66) return;
  const std::size_t limit = n - 2;
  std::size_t i = i_io, total = total_io;
  std::uint16_t at[LEAD_STRETCH + 4];
  while (i + 64 <= limit) {
    const std::size_t end = limit - i < LEAD_STRETCH ? i + (limit - i) / 64 * 64 : i + LEAD_STRETCH;
    const std::size_t count = list_leads<Kernel, 2>(s, i, end, at);
    for (std::size_t k = 0; k < count; ++k) {
      const ExpandedWord* w = glyph_at_lead(s + i + at[k]);
      total += w ? static_cast<std::size_t>(w->length - w->glyph_bytes) : 0;
    }
    i = end;
  }
  i_io = i;
  total_io = total;
}

template <typename Kernel>
inline void length_utf16_blocks(const char16_t* s, std::size_t n, std::size_t& i_io, std::size_t& total_io,
                                bool& narrow_io) noexcept {
  std::size_t i = i_io, total = total_io;
  bool narrow = narrow_io;
  while (i + Kernel::UNITS <= n) {
    const std::size_t k = Kernel::first_wide(s + i);
    i += k;
    if (k == Kernel::UNITS) continue;
    if (const ExpandedWord* w = word_of_unit(s[i])) {
      total += w->length - 1u;
    } else {
      narrow = false;
    }
    ++i;
  }
  i_io = i;
  total_io = total;
  narrow_io = narrow;
}

// A listed unit (one at or above 0x100) at o: a glyph as its word, with
// room to spare behind it; another unit as it is (its low byte in Latin-1),
// or false with `stop_on_wide`, writing nothing.
template <typename Out>
GLYPH_CODEC_ALWAYS_INLINE bool put_listed_unit(Out*& o, char16_t unit, bool stop_on_wide) noexcept {
  if (const ExpandedWord* w = word_of_unit(unit)) {
    put_word(o, *w, true);
    o += w->length;
    return true;
  }
  if (stop_on_wide) return false;
  *o++ = static_cast<Out>(unit);
  return true;
}

// The same loops over units, for policies with `wide_mask(p)` (bit k set
// where unit k of the 64 at p is at or above 0x100, as every glyph is): the
// positions of the wide units of a stretch first, then one step per position,
// which copies the span before it with UNIT_SPAN units of fixed stores (a
// loop only for longer spans) and stores the padded word. Every position it
// takes is at least UNIT_SPAN units before the end, so each over-long load
// and store stays inside the input and the output. Returns what
// expand_utf16_blocks returns.
template <typename Kernel, typename Out>
inline bool expand_utf16_spans(const char16_t* s, std::size_t n, std::size_t& i_io, Out*& o_io,
                               bool stop_on_wide) noexcept {
  constexpr std::size_t SPAN = Kernel::UNIT_SPAN;
  static_assert(SPAN % Kernel::UNITS == 0 && SPAN >= WORD_ROOM);
  if (n < SPAN + 64) return true;
  const std::size_t limit = n - SPAN;  // blocks end at or before it
  std::size_t i = i_io;
  Out* o = o_io;
  std::uint16_t at[LEAD_STRETCH + 4];
  std::size_t base = i;
  while (base + 64 <= limit) {
    const std::size_t end = limit - base < LEAD_STRETCH ? base + (limit - base) / 64 * 64 : base + LEAD_STRETCH;
    const std::size_t count =
        list_positions<2>(base, end, at, [s](std::size_t b) { return Kernel::wide_mask(s + b); });
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t p = base + at[k];
      const std::size_t len = p - i;
      for (std::size_t j = 0; j < SPAN; j += Kernel::UNITS) Kernel::put_units(o + j, s + i + j);
      for (std::size_t j = SPAN; j < len; j += Kernel::UNITS) Kernel::put_units(o + j, s + i + j);
      o += len;
      i = p;
      if (!put_listed_unit(o, s[p], stop_on_wide)) {
        i_io = i;
        o_io = o;
        return false;
      }
      ++i;
    }
    // What is left of the stretch holds no wide unit: it goes with the next
    // span.
    base = end;
  }
  // Nor does what is left before `base`: copied in whole steps, which end
  // before the last SPAN units, rather than by the block loop.
  const std::size_t len = base - i;
  for (std::size_t j = 0; j < len; j += Kernel::UNITS) Kernel::put_units(o + j, s + i + j);
  i_io = base;
  o_io = o + len;
  return true;
}

// The loops over wide units into Latin-1, for policies that also have
// `narrow_mask(p, out)` (wide_mask's bits, with the 64 units at p written to
// out as 64 bytes, each unit's low byte): the listing pass narrows the
// stretch into a byte copy at the same time, so that the pass over the
// positions copies bytes, with one 64-byte store a span, rather than
// narrowing units. What follows the last wide unit of a stretch is copied at
// the stretch's end, so every span starts within its stretch's copy.
inline constexpr std::size_t NARROW_STRETCH = 8192;
// Shorter texts take the loops over wide units that narrow as they copy:
// at a few KB the byte copy's own stores and room cost more than they save.
inline constexpr std::size_t NARROWED_FROM = 2 * NARROW_STRETCH;

template <typename Kernel>
inline bool expand_utf16_narrowed(const char16_t* s, std::size_t n, std::size_t& i_io, unsigned char*& o_io,
                                  bool stop_on_wide) noexcept {
  constexpr std::size_t SPAN = 64;
  if (n < SPAN + 64) return true;
  const std::size_t limit = n - SPAN;  // blocks end at or before it
  std::size_t i = i_io;
  unsigned char* o = o_io;
  std::uint16_t at[NARROW_STRETCH + 4];
  // Room past the stretch for the last span's over-long load.
  alignas(64) unsigned char bytes[NARROW_STRETCH + SPAN];
  std::size_t base = i;
  while (base + 64 <= limit) {
    const std::size_t end =
        limit - base < NARROW_STRETCH ? base + (limit - base) / 64 * 64 : base + NARROW_STRETCH;
    const std::size_t count = list_positions<2>(
        base, end, at, [&](std::size_t b) { return Kernel::narrow_mask(s + b, bytes + (b - base)); });
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t p = base + at[k];
      const std::size_t len = p - i;
      const unsigned char* from = bytes + (i - base);
      Kernel::copy_bytes64(o, from);
      for (std::size_t j = SPAN; j < len; j += SPAN) Kernel::copy_bytes64(o + j, from + j);
      o += len;
      i = p;
      if (!put_listed_unit(o, s[p], stop_on_wide)) {
        i_io = i;
        o_io = o;
        return false;
      }
      ++i;
    }
    // The rest of the stretch holds no wide unit.
    const std::size_t len = end - i;
    const unsigned char* from = bytes + (i - base);
    for (std::size_t j = 0; j < len; j += SPAN) Kernel::copy_bytes64(o + j, from + j);
    o += len;
    i = end;
    base = end;
  }
  i_io = i;
  o_io = o;
  return true;
}

// Units to UTF-16 units (Out = char16_t) or to Latin-1 bytes (unsigned
// char), glyphs as their words. With `stop_on_wide`, false (with i and o
// where it stopped) at the first unit at or above 0x100 that is no glyph;
// without, such a unit is written as it is (as its low byte in Latin-1).
template <typename Kernel, typename Out>
inline bool expand_utf16_blocks(const char16_t* s, std::size_t n, std::size_t& i_io, Out*& o_io,
                                bool stop_on_wide) noexcept {
  std::size_t i = i_io;
  Out* o = o_io;
  bool narrow = true;
  while (i + Kernel::UNITS <= n) {
    // Into Latin-1 with saturation, which only matters past k, where the
    // exact result overwrites it.
    Kernel::put_units(o, s + i);
    const std::size_t k = Kernel::first_wide(s + i);
    i += k;
    o += k;
    if (k == Kernel::UNITS) continue;
    const ExpandedWord* w = word_of_unit(s[i]);
    if (!w) {
      if (stop_on_wide) {
        narrow = false;
        break;
      }
      *o++ = static_cast<Out>(s[i++]);
      continue;
    }
    put_word(o, *w, n - i >= WORD_ROOM);
    o += w->length;
    ++i;
  }
  i_io = i;
  o_io = o;
  return narrow;
}

// Each operation: this policy's loop, then every narrower one's.
template <typename Kernel>
inline void size_utf8_all(const unsigned char* s, std::size_t n, std::size_t& i, std::size_t& total) noexcept {
  if constexpr (requires { Kernel::lead_mask(s); }) size_utf8_spans<Kernel>(s, n, i, total);
  size_utf8_blocks<Kernel>(s, n, i, total);
  if constexpr (!std::is_void_v<typename Kernel::Narrower>) size_utf8_all<typename Kernel::Narrower>(s, n, i, total);
}

template <typename Kernel>
inline void expand_utf8_all(const unsigned char* s, std::size_t n, std::size_t& i, unsigned char*& o) noexcept {
  if constexpr (requires { Kernel::lead_mask(s); }) expand_utf8_spans<Kernel>(s, n, i, o);
  expand_utf8_blocks<Kernel>(s, n, i, o);
  if constexpr (!std::is_void_v<typename Kernel::Narrower>) expand_utf8_all<typename Kernel::Narrower>(s, n, i, o);
}

template <typename Kernel>
inline void length_utf16_all(const char16_t* s, std::size_t n, std::size_t& i, std::size_t& total,
                             bool& narrow) noexcept {
  length_utf16_blocks<Kernel>(s, n, i, total, narrow);
  if constexpr (!std::is_void_v<typename Kernel::Narrower>) length_utf16_all<typename Kernel::Narrower>(s, n, i, total, narrow);
}

// With `Narrowed` (for Latin-1 results of NARROWED_FROM units or more), the
// loops over wide units that narrow the stretch first, where the policy has
// them; the caller enters this through a path of its own, so that the code
// for shorter texts stays as it is.
template <typename Kernel, bool Narrowed = false, typename Out>
inline bool expand_utf16_all(const char16_t* s, std::size_t n, std::size_t& i, Out*& o, bool stop_on_wide) noexcept {
  if constexpr (Narrowed && std::is_same_v<Out, unsigned char> && requires { Kernel::narrow_mask(s, o); }) {
    if (!expand_utf16_narrowed<Kernel>(s, n, i, o, stop_on_wide)) return false;
  } else if constexpr (requires { Kernel::wide_mask(s); }) {
    if (!expand_utf16_spans<Kernel>(s, n, i, o, stop_on_wide)) return false;
  }
  if (!expand_utf16_blocks<Kernel>(s, n, i, o, stop_on_wide)) return false;
  if constexpr (!std::is_void_v<typename Kernel::Narrower>) {
    return expand_utf16_all<typename Kernel::Narrower, Narrowed>(s, n, i, o, stop_on_wide);
  } else {
    return true;
  }
}

}  // namespace glyph_codec::detail
