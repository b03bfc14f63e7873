// The add-on's string work at the boundary that needs no Node.js: the UTF-8
// check of rendered values, lone-surrogate replacement (with its vector
// scans on every kernel path), and the Latin-1/UTF-16 hand-over of long results.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cpu_dispatch.h"
#include "transcode.h"

using namespace glyph_node;

TEST(FirstInvalidUtf8, FindsTheFirstMalformedSequence) {
  const struct {
    std::string_view text;
    std::optional<std::size_t> offset;
  } cases[] = {
      {"", std::nullopt},
      {"plain ascii", std::nullopt},
      {"caf\xC3\xA9 \xE2\x9F\xB2 \xF0\x9F\x99\x82", std::nullopt},  // é ⟲ 🙂
      {"\xF4\x8F\xBF\xBF", std::nullopt},                            // U+10FFFF
      {"ab\xC0\x80", 2},                                             // overlong NUL
      {"\xE0\x80\x80", 0},                                           // overlong three-byte
      {"\xF0\x80\x80\x80", 0},                                       // overlong four-byte
      {"x\xED\xA0\x80", 1},                                          // surrogate
      {"\xF4\x90\x80\x80", 0},                                       // above U+10FFFF
      {"ok\xE2\x9F", 2},                                             // cut short
      {"\xC3\xA9\x80", 2},                                           // stray continuation
      {"abc\xFF", 3},
      {"\xE2\x28\xA1", 0},                                           // bad second byte
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(first_invalid_utf8(cases[i].text), cases[i].offset) << "case " << i;
  }
}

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
    const bool replaced = replace_lone_surrogates(units.data(), units.size());
    EXPECT_EQ(units, cases[i].out) << "case " << i;
    EXPECT_EQ(replaced, cases[i].in != cases[i].out) << "case " << i;
  }
}

// The vector scans skip surrogate-free steps of 8, 16 or 64 units and leave
// the rest to the scalar pass: a surrogate in any place of a step, at the
// seam of two steps (a pair split across them) or in the tail must be found
// on every path, the portable one as the model.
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
        const bool replaced = replace_lone_surrogates(units.data(), units.size());
        ASSERT_EQ(units, expected) << "length " << length << ", at " << at;
        ASSERT_EQ(replaced, lone) << "length " << length << ", at " << at;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ReplaceLoneSurrogatesOnPath,
                         ::testing::Values(glyph_codec::KernelPath::Scalar, glyph_codec::KernelPath::Sse2,
                                           glyph_codec::KernelPath::Avx2),
                         [](const auto& p) { return std::string(glyph_codec::kernel_path_name(p.param)); });

TEST(Utf8HandOver, MeasuresAndWritesLatin1) {
  const std::string_view text = "caf\xC3\xA9 \xC3\xBF x";  // café ÿ x
  const Utf16Measure m = measure_utf8(text);
  EXPECT_TRUE(m.latin1);
  ASSERT_EQ(m.units, 8u);
  std::vector<unsigned char> out(m.units);
  utf8_to_latin1(text, out.data());
  EXPECT_EQ(out, (std::vector<unsigned char>{'c', 'a', 'f', 0xE9, ' ', 0xFF, ' ', 'x'}));
}

TEST(Utf8HandOver, MeasuresAndWritesUtf16) {
  // U+0100 is the first character that Latin-1 cannot hold.
  const std::string_view text = "\xC4\x80 \xE2\x9F\xB2 \xF0\x9F\x99\x82 \xC3\xA9";
  const Utf16Measure m = measure_utf8(text);
  EXPECT_FALSE(m.latin1);
  ASSERT_EQ(m.units, 8u);
  std::u16string out(m.units, u'\0');
  utf8_to_utf16(text, out.data());
  EXPECT_EQ(out, u"\x0100 \x27F2 \xD83D\xDE42 \xE9");
}

TEST(Utf8HandOver, EmptyText) {
  const Utf16Measure m = measure_utf8("");
  EXPECT_EQ(m.units, 0u);
  EXPECT_TRUE(m.latin1);
}
