// The codec exactly as its passes are described, with nothing fused or
// skipped: maps built on every call, one replace-all per pattern per word,
// each producing a new string. Slow on purpose; the fast one-pass codec is
// checked against it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "glyph_codec.h"
#include "glyph_mappings.h"

namespace literal {

// Non-overlapping left-to-right replacement of every occurrence of `pattern`
// (non-empty) in `text`; the output is never searched again.
std::string replace_all(std::string_view text, std::string_view pattern,
                        std::string_view replacement);

// Deliberate faults for checking that the case generator would notice a
// wrong codec. The default value is the correct codec.
struct Mutation {
  // Pattern 1 resumes its search at the trailing space, so in " w w " both
  // words match (the shared-space rule dropped).
  bool overlapping_pattern1 = false;
  // The five patterns are run in this order (indices 0..4 for patterns 1..5).
  std::array<int, 5> pattern_order = {0, 1, 2, 3, 4};
  // Visit the table from its last entry to its first.
  bool reverse_table = false;
  bool skip_space_pass = false;
  bool skip_line_feed_pass = false;
  // Run the two whitespace passes before the word passes.
  bool whitespace_first = false;
  // Repeat each whitespace pass until nothing changes.
  bool whitespace_to_fixpoint = false;
  // Leave out one pattern (0..4), or none when -1.
  int dropped_pattern = -1;
  // Pattern 1 of all words in one pass, so different words cannot share a
  // space either.
  bool fused_pattern1 = false;
  // Pattern 1 searched from the right end: of " w w " the second matches.
  bool pattern1_from_the_right = false;
  // Every word pass resumes one byte after an occurrence instead of at once.
  bool resume_one_late = false;
  // Word passes compare ASCII letters ignoring case.
  bool ignore_case = false;
  // Patterns 2 to 5 match only whole words: no lower-case letter on the open
  // side of the word.
  bool whole_words_only = false;
  // Pattern 1 also takes a tab for a space on either side.
  bool tab_as_space = false;
  // The line-feed pass also turns three CR LF line ends into two.
  bool crlf_lines = false;
  // Decompression steps over whole UTF-8 sequences by their lead byte, so a
  // broken sequence swallows a glyph after it.
  bool decode_by_sequence_length = false;
  // Changes the freshly built maps before they are used (for example a
  // glyph_to_word in which the first pair's word wins).
  std::function<void(GlyphMappings&)> edit_maps;
};

std::string compress(std::string_view text, const Mutation& mutation = {});

// Expands glyphs with one pass per glyph_to_word entry, in the map's own
// iteration order.
std::string decompress(std::string_view text, const Mutation& mutation = {});

// The same, visiting the glyph_to_word entries in the given order: `order` is
// a permutation of 0..18 indexing the entries sorted by their glyph's bytes.
std::string decompress_in_order(std::string_view text, const std::vector<std::size_t>& order);

}  // namespace literal
