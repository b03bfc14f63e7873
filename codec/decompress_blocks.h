// Internal: the block loops of decompression, written once and included by
// decompress.cc inside one namespace per instruction set (so deliberately
// without an include guard). Each namespace first defines
//   BLOCK, UNITS          bytes and UTF-16 units one step looks at;
//   first_lead(p)         index of the first byte of p[0..BLOCK) that may
//                         start a glyph (a lead byte), or BLOCK;
//   first_wide(p)         index of the first unit of p[0..UNITS) at or above
//                         0x100 (every glyph is), or UNITS;
//   copy_block, copy_units, narrow_units   one step's worth, unchanged or
//                         each unit as a byte (units below 0x100 only);
// and the loops below stop where less than one step is left, with `i` and
// `o` where the next, narrower loop (or the last byte loop) goes on.
//
// Stores may run past what a step produces: every word is at least as long as
// its glyph, so the output from `o` on has at least n - i bytes (or units)
// still to come, and whatever lands there is overwritten by the exact result
// later. Stores of a whole padded word are made where n - i >= WORD_ROOM.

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
    if (n - i >= WORD_ROOM) {
      std::memcpy(o, w->bytes.data(), WORD_ROOM);
    } else {
      std::memcpy(o, w->bytes.data(), w->length);
    }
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

inline void expand_utf16_blocks(const char16_t* s, std::size_t n, std::size_t& i_io,
                                char16_t*& o_io) noexcept {
  std::size_t i = i_io;
  char16_t* o = o_io;
  while (i + UNITS <= n) {
    copy_units(o, s + i);
    const std::size_t k = first_wide(s + i);
    i += k;
    o += k;
    if (k == UNITS) continue;
    const ExpandedWord* w = word_of_unit(s[i]);
    if (!w) {
      *o++ = s[i++];
      continue;
    }
    if (n - i >= WORD_ROOM) {
      std::memcpy(o, w->units.data(), WORD_ROOM * sizeof(char16_t));
    } else {
      std::memcpy(o, w->units.data(), w->length * sizeof(char16_t));
    }
    o += w->length;
    ++i;
  }
  i_io = i;
  o_io = o;
}

inline void expand_utf16_to_latin1_blocks(const char16_t* s, std::size_t n, std::size_t& i_io,
                                          unsigned char*& o_io) noexcept {
  std::size_t i = i_io;
  unsigned char* o = o_io;
  while (i + UNITS <= n) {
    // Saturation only matters past k, where the exact result overwrites it.
    narrow_units(o, s + i);
    const std::size_t k = first_wide(s + i);
    i += k;
    o += k;
    if (k == UNITS) continue;
    const ExpandedWord* w = word_of_unit(s[i]);
    if (!w) {
      *o++ = static_cast<unsigned char>(s[i++]);
      continue;
    }
    if (n - i >= WORD_ROOM) {
      std::memcpy(o, w->bytes.data(), WORD_ROOM);
    } else {
      std::memcpy(o, w->bytes.data(), w->length);
    }
    o += w->length;
    ++i;
  }
  i_io = i;
  o_io = o;
}

// As expand_utf16_to_latin1_blocks, but false (and i, o where it stopped) at
// the first unit at or above 0x100 that is no glyph.
inline bool try_expand_utf16_to_latin1_blocks(const char16_t* s, std::size_t n, std::size_t& i_io,
                                              unsigned char*& o_io) noexcept {
  std::size_t i = i_io;
  unsigned char* o = o_io;
  bool narrow = true;
  while (i + UNITS <= n) {
    narrow_units(o, s + i);
    const std::size_t k = first_wide(s + i);
    i += k;
    o += k;
    if (k == UNITS) continue;
    const ExpandedWord* w = word_of_unit(s[i]);
    if (!w) {
      narrow = false;
      break;
    }
    if (n - i >= WORD_ROOM) {
      std::memcpy(o, w->bytes.data(), WORD_ROOM);
    } else {
      std::memcpy(o, w->bytes.data(), w->length);
    }
    o += w->length;
    ++i;
  }
  i_io = i;
  o_io = o;
  return narrow;
}
