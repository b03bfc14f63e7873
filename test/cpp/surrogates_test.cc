// The lone-surrogate scan: lone halves become U+FFFD, pairs stay, on every
// kernel path.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "cpu_dispatch.h"
#include "glyph_codec.h"
#include "kernel_paths.h"
#include "rng.h"

namespace {

// The rule unit by unit from the start: a high surrogate directly followed
// by a low one is a pair; every other surrogate becomes U+FFFD.
bool model(std::u16string& units) {
  bool replaced = false;
  for (std::size_t k = 0; k < units.size(); ++k) {
    const char16_t u = units[k];
    if (u < 0xD800 || u >= 0xE000) continue;
    if (u < 0xDC00 && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] < 0xE000) {
      ++k;
    } else {
      units[k] = 0xFFFD;
      replaced = true;
    }
  }
  return replaced;
}

}  // namespace

TEST(ReplaceLoneSurrogates, ReplacesLoneHalvesAndKeepsPairs) {
  const struct {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"", u""},
      {u"no surrogates at all", u"no surrogates at all"},
      {u"pair \xD83D\xDE42 kept", u"pair \xD83D\xDE42 kept"},
      {u"lone \xD800 high", u"lone \xFFFD high"},
      {u"lone \xDC00 low", u"lone \xFFFD low"},
      {u"reversed \xDE42\xD83D", u"reversed \xFFFD\xFFFD"},
      {u"high at the end \xD800", u"high at the end \xFFFD"},
      {u"two highs \xD800\xD83D\xDE42", u"two highs \xFFFD\xD83D\xDE42"},
      // Past the first eight-unit blocks, and at a block's last unit.
      {u"0123456789abcde\xDC00", u"0123456789abcde\xFFFD"},
      {u"0123456\xD83D\xDE42" u"89abcdef", u"0123456\xD83D\xDE42" u"89abcdef"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::u16string units = cases[i].in;
    const bool replaced = glyph_codec::replace_lone_surrogates(units.data(), units.size());
    EXPECT_EQ(units, cases[i].out) << "case " << i;
    EXPECT_EQ(replaced, cases[i].in != cases[i].out) << "case " << i;
  }
}

// The scans skip surrogate-free steps and steps of valid pairs (4, 8, 16 or
// 64 units) and go unit by unit only through a step with a lone half: a
// surrogate in any place of a step, at the seam of two steps (a pair split
// across them) or in the tail must be found on every path.
class ReplaceLoneSurrogatesOnPath : public ::testing::TestWithParam<glyph_codec::KernelPath> {
 protected:
  void SetUp() override {
    if (!glyph_codec::force_kernel_path(GetParam()))
      GTEST_SKIP() << "this CPU or build cannot run the " << glyph_codec::kernel_path_name(GetParam())
                   << " path";
  }
  void TearDown() override { glyph_codec::force_kernel_path(glyph_codec::detected_kernel_path()); }
};

TEST_P(ReplaceLoneSurrogatesOnPath, FindsEveryPlaceInAndAcrossSteps) {
  const struct {
    std::u16string insert;
    bool lone;
  } inserts[] = {{u"\xD800", true}, {u"\xDFFF", true}, {u"\xD83D\xDE42", false}, {u"\xDE42\xD83D", true}};
  for (std::size_t length : {std::size_t{70}, std::size_t{150}}) {
    const std::u16string clean(length, u'x');
    for (const auto& [insert, lone] : inserts) {
      for (std::size_t at = 0; at + insert.size() <= length; ++at) {
        std::u16string units = clean;
        units.replace(at, insert.size(), insert);
        std::u16string expected = units;
        if (lone) expected.replace(at, insert.size(), std::u16string(insert.size(), u'\xFFFD'));
        const bool replaced = glyph_codec::replace_lone_surrogates(units.data(), units.size());
        ASSERT_EQ(units, expected) << "length " << length << ", at " << at;
        ASSERT_EQ(replaced, lone) << "length " << length << ", at " << at;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ReplaceLoneSurrogatesOnPath,
                         ::testing::ValuesIn(kernel_paths::built()),
                         [](const auto& p) { return std::string(glyph_codec::kernel_path_name(p.param)); });

// Dense mixes of plain units, pairs, lone halves and the four surrogate
// bounds, long enough for every step width and its tail: a pair cut by a
// step's end, a low half right after a step of pairs, a run of highs. Equal
// to the unit-by-unit rule on every path.
TEST_P(ReplaceLoneSurrogatesOnPath, AgreesWithTheUnitRuleOnDenseMixes) {
  rng::SplitMix64 r(29);
  const char16_t pieces[] = {u'x', 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD};
  for (int round = 0; round < 3000; ++round) {
    const std::size_t length = r.below(200);
    const unsigned pairs = static_cast<unsigned>(r.below(100));
    std::u16string units;
    while (units.size() < length) {
      if (r.percent(pairs)) {
        units += u"\xD83D\xDE42";  // a valid pair
      } else {
        units += r.percent(60) ? u'x' : r.pick(pieces);
      }
    }
    std::u16string expected = units;
    const bool lone = model(expected);
    std::u16string got = units;
    const bool replaced = glyph_codec::replace_lone_surrogates(got.data(), got.size());
    ASSERT_EQ(got, expected) << "round " << round;
    ASSERT_EQ(replaced, lone) << "round " << round;
  }
}

