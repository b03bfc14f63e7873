// Internal: the block loops of decompression, written once and included by
// decompress.cc inside one namespace per instruction set (so deliberately
// without an include guard). Each namespace first defines
//   BLOCK, UNITS          bytes and UTF-16 units one step looks at;
//   first_lead(p)         index of the first byte of p[0..BLOCK) that may
//                         start a glyph (a lead byte), or BLOCK;
//   first_wide(p)         index of the first unit of p[0..UNITS) at or above
//                         0x100 (every glyph is), or UNITS;
//   copy_block, put_units  one step's worth of bytes, or of units as units
//                         or as bytes (exact for units below 0x100);
// and the loops below stop where less than one step is left, with `i` and
// `o` where the next, narrower loop (or the last byte loop) goes on.
//
// Stores may run past what a step produces: every word is at least as long as
// its glyph, so the output from `o` on has at least n - i bytes (or units)
// still to come, and whatever lands there is overwritten by the exact result
// later. Stores of a whole padded word (put_word) are made where
// n - i >= WORD_ROOM.

inline void size_utf8_blocks(const unsigned char* s, std::size_t n, std::size_t& i_io,
                             std::size_t& total_io) noexcept {
  std::size_t i = i_io, total = total_io;
  while (i + BLOCK <= n) {
    const std::size_t k = first_lead(s + i);
    i += k;
    if (k == BLOCK) continue;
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

inline void expand_utf8_blocks(const unsigned char* s, std::size_t n, std::size_t& i_io,
                               unsigned char*& o_io) noexcept {
  std::size_t i = i_io;
  unsigned char* o = o_io;
  while (i + BLOCK
 <= n) {
    copy_block(o, s + i);
    const std::size_t k = first_lead(s + i);
    i += k;
    o += k;
    if (k == BLOCK) continue;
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

inline void length_utf16_blocks(const char16_t* s, std::size_t n, std::size_t& i_io, std::size_t& total_io,
                                bool& narrow_io) noexcept {
  std::size_t i = i_io, total = total_io;
  bool narrow = narrow_io;
  while (i + UNITS <= n) {
    const std::size_t k = first_wide(s + i);
    i += k;
    if (k == UNITS) continue;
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

// Units to UTF-16 units (Out = char16_t) or to Latin-1 bytes (unsigned
// char), glyphs as their words. With `stop_on_wide`, false (with i and o
// where it stopped) at the first unit at or above 0x100 that is no glyph;
// without, such a unit is written as it is (as its low byte in Latin-1).
template <typename Out>
inline bool expand_utf16_blocks(const char16_t* s, std::size_t n, std::size_t& i_io, Out*& o_io,
                                bool stop_on_wide) noexcept {
  std::size_t i = i_io;
  Out* o = o_io;
  bool narrow = true;
  while (i + UNITS <= n) {
    // Into Latin-1 with saturation, which only matters past k, where the
    // exact result overwrites it.
    put_units(o, s + i);
    const std::size_t k = first_wide(s + i);
    i += k;
    o += k;
    if (k == UNITS) continue;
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
