// The one-pass codec against the literal passes, on seeded generated texts,
// on exhaustive small constructions and on real text. A failure prints the
// input escaped and in hex, with the seed that regenerates it.
//
// GLYPH_CODEC_DIFF_CASES and GLYPH_CODEC_DIFF_SEED override the number of
// generated cases and the run's seed, for longer runs by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "case_generator.h"
#include "glyph_codec.h"
#include "literal_codec.h"
#include "oracle_checks.h"
#include "real_text.h"
#include "rng.h"

namespace {

using glyph_codec::GLYPH_TABLE;

std::uint64_t env_or(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

const std::uint64_t RUN_SEED = env_or("GLYPH_CODEC_DIFF_SEED", 0x5EED'600D'C0DE'2024ULL);
const std::size_t CASES = static_cast<std::size_t>(env_or("GLYPH_CODEC_DIFF_CASES", 20000));

std::string seed_text(std::uint64_t seed) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%016" PRIX64, seed);
  return buf;
}

std::string describe(std::string_view text) {
  return "input (" + std::to_string(text.size()) + " bytes): \"" + literal::escaped(text) +
         "\"\n  hex: " + literal::hex(text);
}

// A smaller input that still fails: drops ever smaller slices while the
// failure persists.
std::string shrink(std::string text, std::uint64_t seed) {
  for (std::size_t cut = text.size() / 2; cut > 0; cut /= 2) {
    for (std::size_t at = 0; at + cut <= text.size();) {
      std::string shorter = text.substr(0, at) + text.substr(at + cut);
      if (!literal::check_codec(shorter, seed).empty()) {
        text = std::move(shorter);
      } else {
        at += cut;
      }
    }
  }
  return text;
}

// Checks one input; returns whether it passed.
bool passes(std::string_view text, std::uint64_t seed, const std::string& label) {
  const std::string failure = literal::check_codec(text, seed);
  if (failure.empty()) return true;
  const std::string small = shrink(std::string(text), seed);
  ADD_FAILURE() << label << "\n"
                << describe(text) << "\n"
                << failure << "\nshrunk to " << describe(small) << "\n"
                << literal::check_codec(small, seed);
  return false;
}

// Stops a loop after this many failures: the first few tell the story.
constexpr int MAX_FAILURES = 5;

TEST(Differential, GeneratedCasesAgreeWithLiteralCodec) {
  int failures = 0;
  for (std::size_t i = 0; i < CASES && failures < MAX_FAILURES; ++i) {
    const std::uint64_t seed = cases::case_seed(RUN_SEED, i);
    if (!passes(cases::make_case(seed), seed,
                "case " + std::to_string(i) + " of run " + seed_text(RUN_SEED) +
                    ", case seed " + seed_text(seed)))
      ++failures;
  }
}

TEST(Differential, EveryWordBetweenEveryPairOfDelimiters) {
  static constexpr std::string_view SIDES[] = {
      "", " ", "  ", ".", ",", "(", ")", "\n", "\n\n\n", "\t", "\r\n", "x", "X", ";", "\xC2\xA0", {"\0", 1}};
  int failures = 0;
  std::uint64_t n = 0;
  for (const auto& pair : GLYPH_TABLE)
    for (const std::string_view left : SIDES)
      for (const std::string_view right : SIDES) {
        // Alone, doubled and tripled: repeats share their delimiters.
        std::string text(left);
        for (int times = 1; times <= 3 && failures < MAX_FAILURES; ++times) {
          text += pair.word;
          text += right;
          if (!passes(text, ++n, "word \"" + std::string(pair.word) + "\" x" + std::to_string(times)))
            ++failures;
        }
      }
}

TEST(Differential, OverlappingWordPairsAfterAnOpeningParenthesis) {
  const auto& overlaps = cases::overlaps();
  const auto distinct = std::count_if(overlaps.begin(), overlaps.end(),
                                      [](const cases::Overlap& o) { return o.a != o.b; });
  EXPECT_EQ(distinct, 32);  // plus "that" with itself, which one entry settles

  literal::Mutation reversed;
  reversed.reverse_table = true;
  std::uint64_t n = 0;
  for (const cases::Overlap& o : overlaps) {
    for (const std::string_view closer : {".", ",", ")"}) {
      const std::string text =
          std::string("(").append(o.a).append(o.b.substr(o.shared)).append(closer);
      passes(text, ++n, "overlap of \"" + std::string(o.a) + "\" and \"" + std::string(o.b) + "\"");
      // Exactly these inputs depend on the visiting order; the earlier entry wins.
      if (o.a != o.b) {
        EXPECT_NE(literal::compress(text), literal::compress(text, reversed)) << describe(text);
      }
    }
  }
}

TEST(Differential, DecompressionIgnoresTheOrderOfTheGlyphs) {
  // All glyphs side by side, repeated, next to their broken forms and
  // look-alikes, so that any order-dependence would show.
  std::string text;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& g : cases::glyphs()) text += g;
    for (const std::string& g : cases::glyphs()) text += g.substr(0, g.size() - 1) + g + " ";
    for (const std::string& g : cases::look_alikes()) text += g;
  }
  const std::string want = literal::decompress(text);
  EXPECT_EQ(glyph_codec::decompress_text(text), want);
  std::vector<std::size_t> order(cases::glyphs().size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  rng::SplitMix64 rng(RUN_SEED);
  for (int trial = 0; trial < 200; ++trial) {
    rng.shuffle(order);
    ASSERT_EQ(literal::decompress_in_order(text, order), want) << "trial " << trial;
  }
}

// A codec with a planted bug, and which side of the codec it is in.
struct Planted {
  std::string name;
  literal::Mutation mutation;
  bool in_decompress = false;
};

std::vector<Planted> planted_bugs() {
  std::vector<Planted> bugs;
  const auto add = [&](std::string name, auto change, bool in_decompress = false) {
    Planted p{std::move(name), {}, in_decompress};
    change(p.mutation);
    bugs.push_back(std::move(p));
  };
  add("no shared-space rule in pattern 1", [](auto& m) { m.overlapping_pattern1 = true; });
  add("pattern 5 before patterns 2 to 4", [](auto& m) { m.pattern_order = {0, 4, 1, 2, 3}; });
  add("patterns in reverse order", [](auto& m) { m.pattern_order = {4, 3, 2, 1, 0}; });
  add("table visited backwards", [](auto& m) { m.reverse_table = true; });
  add("no double-space pass", [](auto& m) { m.skip_space_pass = true; });
  add("no triple-line-feed pass", [](auto& m) { m.skip_line_feed_pass = true; });
  add("whitespace passes before the words", [](auto& m) { m.whitespace_first = true; });
  add("whitespace passes repeated until stable", [](auto& m) { m.whitespace_to_fixpoint = true; });
  add("pattern 1 fused over all words", [](auto& m) { m.fused_pattern1 = true; });
  add("pattern 1 searched from the right", [](auto& m) { m.pattern1_from_the_right = true; });
  add("search resumes one byte late", [](auto& m) { m.resume_one_late = true; });
  add("case ignored", [](auto& m) { m.ignore_case = true; });
  add("whole words only in patterns 2 to 5", [](auto& m) { m.whole_words_only = true; });
  add("tab taken for a space", [](auto& m) { m.tab_as_space = true; });
  add("CR LF line ends thinned too", [](auto& m) { m.crlf_lines = true; });
  add("decoder trusting lead bytes", [](auto& m) { m.decode_by_sequence_length = true; }, true);
  for (int k = 0; k < 5; ++k)
    add("pattern " + std::to_string(k + 1) + " left out", [k](auto& m) { m.dropped_pattern = k; });
  for (const auto& pair : GLYPH_TABLE) {
    const std::string word(pair.word);
    add("no entry for \"" + word + "\"",
        [word](auto& m) { m.edit_maps = [word](auto& maps) { maps.word_to_glyph.erase(word); }; });
  }
  for (const std::string& g : cases::glyphs()) {
    add("no expansion of " + literal::escaped(g),
        [g](auto& m) { m.edit_maps = [g](auto& maps) { maps.glyph_to_word.erase(g); }; }, true);
  }
  add("first pair wins for a shared glyph", [](auto& m) {
    m.edit_maps = [](auto& maps) {
      for (auto it = GLYPH_TABLE.rbegin(); it != GLYPH_TABLE.rend(); ++it)
        maps.glyph_to_word[std::string(it->glyph)] = it->word;
    };
  }, true);
  return bugs;
}

TEST(Differential, GeneratorCatchesPlantedBugs) {
  // The cases of the generated run, made and run through the correct literal
  // codec once, as far as some bug needs them.
  struct Case {
    std::string text;
    std::optional<std::string> compressed;
    std::optional<std::string> decompressed;
  };
  std::vector<Case> made;
  const auto at = [&](std::size_t i) -> Case& {
    while (made.size() <= i) made.push_back({cases::make_case(cases::case_seed(RUN_SEED, made.size())), {}, {}});
    return made[i];
  };

  for (const Planted& bug : planted_bugs()) {
    std::size_t caught = CASES;
    for (std::size_t i = 0; i < CASES && caught == CASES; ++i) {
      Case& c = at(i);
      if (bug.in_decompress) {
        if (!c.decompressed) c.decompressed = literal::decompress(c.text);
        if (literal::decompress(c.text, bug.mutation) != *c.decompressed) caught = i;
      } else {
        if (!c.compressed) c.compressed = literal::compress(c.text);
        if (literal::compress(c.text, bug.mutation) != *c.compressed) caught = i;
      }
    }
    EXPECT_LT(caught, CASES) << "the generator misses the planted bug: " << bug.name;
    if (caught < CASES) std::printf("planted bug caught at case %zu: %s\n", caught, bug.name.c_str());
  }
}

constexpr std::size_t REAL_TEXT_SIZE = std::size_t{1} << 20;

TEST(RealText, LicenceProse) {
  const std::string text = real_text::licence_prose(REAL_TEXT_SIZE);
  if (text.empty()) GTEST_SKIP() << "no licence texts under /usr/share/common-licenses";
  const std::string failure = literal::check_codec(text, RUN_SEED);
  EXPECT_TRUE(failure.empty()) << failure;
  EXPECT_LT(glyph_codec::compress_text(text).size(), text.size());
}

TEST(RealText, NpmJavaScript) {
  const std::string text = real_text::npm_javascript(REAL_TEXT_SIZE);
  if (text.empty()) GTEST_SKIP() << "npm's JavaScript not found";
  const std::string failure = literal::check_codec(text, RUN_SEED);
  EXPECT_TRUE(failure.empty()) << failure;
  EXPECT_LT(glyph_codec::compress_text(text).size(), text.size());
}

}  // namespace
