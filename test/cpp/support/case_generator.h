// Seeded generator of texts that aim at what is hard for the one-pass codec:
// chains of one word, words against every delimiter, near misses, words that
// overlap after "(", runs of spaces and line feeds, glyphs and look-alikes,
// other non-ASCII text, NUL and broken UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rng.h"

namespace cases {

// Every generator below draws from this one.
using Rng = rng::SplitMix64;

// The seed of case `index` of a run started from `run_seed`; every case can
// be regenerated on its own from it.
std::uint64_t case_seed(std::uint64_t run_seed, std::uint64_t index);

std::string make_case(std::uint64_t seed);

// Words a and b of the table where a's last `shared` letters are b's first:
// "(" a b[shared..] "." holds the pattern-5 occurrence of a and the pattern-2
// occurrence of b, sharing those letters.
struct Overlap {
  std::string_view a;
  std::string_view b;
  std::size_t shared;
};
const std::vector<Overlap>& overlaps();

// The 19 distinct glyphs, and code points next to them that are no glyph.
const std::vector<std::string>& glyphs();
const std::vector<std::string>& look_alikes();

}  // namespace cases
