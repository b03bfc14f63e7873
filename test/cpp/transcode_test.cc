// The add-on's string work at the boundary that needs no Node.js: the UTF-8
// check of rendered values and the Latin-1/UTF-16 hand-over of long results.
// (Lone-surrogate replacement is the codec's: surrogates_test.cc.)
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
