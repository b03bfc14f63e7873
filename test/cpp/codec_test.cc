// Unit tests of the codec's documented behaviour, case by case.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "compress/compress_blocks.h"
#include "decompress/decompress_tables.h"
#include "glyph_codec.h"
#include "glyph_mappings.h"
#include "oracle_checks.h"
#include "utf.h"

using namespace glyph_codec;
using literal::create_glyph_mappings;
using literal::GlyphMappings;
using namespace std::string_literals;

namespace {

struct Case {
  std::string input;
  std::string expected;
};

}  // namespace

TEST(GlyphMappings, HoldsTwentyTwoWordsAndNineteenGlyphs) {
  GlyphMappings m = create_glyph_mappings();
  EXPECT_EQ(m.word_to_glyph.size(), 22u);
  EXPECT_EQ(m.glyph_to_word.size(), 19u);
  for (const GlyphPair& p : GLYPH_TABLE) EXPECT_EQ(m.word_to_glyph.at(std::string(p.word)), p.glyph);
}

TEST(GlyphMappings, SharedGlyphsExpandToTheLaterWord) {
  GlyphMappings m = create_glyph_mappings();
  EXPECT_EQ(m.word_to_glyph.at("and"), m.word_to_glyph.at("with"));
  EXPECT_EQ(m.word_to_glyph.at("that"), m.word_to_glyph.at("const"));
  EXPECT_EQ(m.word_to_glyph.at("this"), m.word_to_glyph.at("let"));
  EXPECT_EQ(m.glyph_to_word.at("\u2295"), "with");   // ⊕
  EXPECT_EQ(m.glyph_to_word.at("\u25CA"), "const");  // ◊
  EXPECT_EQ(m.glyph_to_word.at("\u21B9"), "let");    // ↹
  std::set<std::string> values;
  for (const auto& [g, w] : m.glyph_to_word) values.insert(w);
  for (const char* lost : {"and", "that", "this"}) EXPECT_EQ(values.count(lost), 0u) << lost;
}

TEST(GlyphMappings, KeysAreExactBytes) {
  GlyphMappings m = create_glyph_mappings();
  for (const char* k : {"The", "THE", "the "}) EXPECT_EQ(m.word_to_glyph.count(k), 0u) << k;
  EXPECT_EQ(m.word_to_glyph.at("function"), "\xC6\x92");  // ƒ, two bytes
  EXPECT_EQ(m.glyph_to_word.at("\u27F2"), "the");   // ⟲
  EXPECT_EQ(m.glyph_to_word.at("\u27F3"), "been");  // ⟳
}

TEST(GlyphTable, HoldsTheRelationsTheCodecRelies) {
  for (const GlyphPair& p : GLYPH_TABLE) {
    EXPECT_GE(p.word.size(), p.glyph.size()) << p.word;
    for (char c : p.word) EXPECT_TRUE(c >= 'a' && c <= 'z') << p.word;
    for (char c : p.glyph) EXPECT_GE(static_cast<unsigned char>(c), 0x80) << p.word;
    for (const GlyphPair& q : GLYPH_TABLE) {
      if (&p != &q) {
        EXPECT_EQ(q.word.find(p.word), std::string_view::npos) << p.word << " in " << q.word;
      }
    }
  }
}

// The constant-time recognisers stand in for the maps; they must agree with
// them on every word and on every two- and three-byte sequence that starts
// with a byte outside ASCII.
TEST(WordMatch, AgreesWithTheTable) {
  for (std::size_t i = 0; i < GLYPH_TABLE.size(); ++i) {
    std::string_view w = GLYPH_TABLE[i].word;
    const auto* p = reinterpret_cast<const unsigned char*>(w.data());
    EXPECT_EQ(detail::match_word_units(p, w.size(), p, p + w.size()), static_cast<int>(i));
  }
  for (const char* miss : {"thx", "withh", "tha", "fun", "lett", "asyna", "implementatio"}) {
    std::string_view w = miss;
    const auto* p = reinterpret_cast<const unsigned char*>(w.data());
    EXPECT_EQ(detail::match_word_units(p, w.size(), p, p + w.size()), -1) << miss;
  }
}

TEST(GlyphLookup, RecognisesExactlyTheNineteenGlyphs) {
  // Every two- and three-byte sequence after each lead byte, and every
  // UTF-16 unit: the lookup finds exactly the keys of glyph_to_word, with
  // their words.
  GlyphMappings m = create_glyph_mappings();
  std::size_t found = 0;
  for (unsigned lead = 0x80; lead < 256; ++lead) {
    for (unsigned b1 = 0; b1 < 256; ++b1) {
      for (unsigned b2 = 0; b2 < 256; ++b2) {
        const unsigned char bytes[3] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(b1),
                                        static_cast<unsigned char>(b2)};
        const detail::ExpandedWord* w = detail::glyph_at(bytes, 3);
        if (!w) {
          EXPECT_EQ(m.glyph_to_word.count(std::string(reinterpret_cast<const char*>(bytes), 3)), 0u);
          if (b2 == 0) {
            EXPECT_EQ(m.glyph_to_word.count(std::string(reinterpret_cast<const char*>(bytes), 2)), 0u);
          }
          continue;
        }
        const std::string key(reinterpret_cast<const char*>(bytes), w->glyph_bytes);
        ASSERT_EQ(m.glyph_to_word.count(key), 1u) << lead << ' ' << b1 << ' ' << b2;
        EXPECT_EQ(m.glyph_to_word.at(key), w->view());
        if (w->glyph_bytes == 3 || b2 == 0) ++found;
      }
    }
    // Cut short, nothing matches.
    const unsigned char alone[1] = {static_cast<unsigned char>(lead)};
    EXPECT_EQ(detail::glyph_at(alone, 1), nullptr);
  }
  EXPECT_EQ(found, 19u);

  std::size_t units = 0;
  for (std::uint32_t u = 0; u < 0x10000; ++u) {
    const detail::ExpandedWord* w = detail::word_of_unit(u);
    if (!w) continue;
    ++units;
    const std::string key = utf::utf8(u);
    ASSERT_EQ(m.glyph_to_word.count(key), 1u) << u;
    EXPECT_EQ(m.glyph_to_word.at(key), w->view());
    for (std::size_t k = 0; k < w->length; ++k) EXPECT_EQ(w->units[k], static_cast<char16_t>(w->bytes[k]));
  }
  EXPECT_EQ(units, 19u);
}

TEST(Compress, DocumentedCases) {
  const std::vector<Case> cases = {
      {"", ""},
      // No space on one side, or not lower case: unchanged.
      {"the cat", "the cat"},
      {"cat the", "cat the"},
      {"return;", "return;"},
      {"The cat sat", "The cat sat"},
      {"a\tthe\tb", "a\tthe\tb"},
      {"line\nthe end", "line\nthe end"},
      // The five contexts.
      {"a the b", "a \u27F2 b"},
      {" the ", " \u27F2 "},
      {"the.", "\u27F2."},
      {"the. the, the) (the", "\u27F2. \u27F2, \u27F2) (\u27F2"},
      // A shared space goes to the first occurrence; a skipped one consumes nothing.
      {"a the the b", "a \u27F2 the b"},
      {"a the the the b", "a \u27F2 the \u27F2 b"},
      {"a the the the the b", "a \u27F2 the \u27F2 the b"},
      {"x the and y", "x \u27F2 \u2295 y"},
      {"a the and the b", "a \u27F2 \u2295 \u27F2 b"},
      {"a  the  b", "a \u27F2 b"},
      {"a the  the b", "a \u27F2 \u27F2 b"},
      // Ends and beginnings of longer words.
      {"breathe.", "brea\u27F2."},
      {"(therapy", "(\u27F2rapy"},
      {"bandwith,", "band\u2295,"},
      // Pattern order within one word, and overlaps of two words.
      {"(the)", "(\u27F2)"},
      {"(the.", "(\u27F2."},
      {"(thathat.", "(tha\u25CA."},
      {"(thethe.", "(\u27F2\u27F2."},
      {"(thexport.", "(\u27F2xport."},
      {"(withat.", "(\u2295at."},
      {"(databaservice.", "(databa\u268D."},
      {"(thexports.", "(\u27F2xports."},
      // Code and prose.
      {"for (let i = 0; i < n; i++)", "for (\u21B9 i = 0; i < n; i++)"},
      {"async function main() { const x = await service.get(); return x; }",
       "async \u0192 main() { \u25CA x = \u23F3 \u268D.get(); \u21A9 x; }"},
      {"this and that, with the database.", "this \u2295 \u25CA, \u2295 \u27F2 \u2681."},
      {"caf\u00E9 the th\u00E9", "caf\u00E9 \u27F2 th\u00E9"},
      // Glyphs already present are left alone.
      {"\u27F2\u2295 \u2192", "\u27F2\u2295 \u2192"},
      // Spaces: n - n/2; line feeds: n - n/3; CR LF keeps line feeds apart.
      {"a  b", "a b"},
      {"a   b", "a  b"},
      {"a    b", "a  b"},
      {"a     b", "a   b"},
      {"a\n\n\nb", "a\n\nb"},
      {"a\n\n\n\nb", "a\n\n\nb"},
      {"a\n\n\n\n\nb", "a\n\n\n\nb"},
      {"a\n\n\n\n\n\nb", "a\n\n\n\nb"},
      {"a\r\n\r\n\r\nb", "a\r\n\r\n\r\nb"},
      {"a \t b", "a \t b"},
      // Other bytes pass through: NUL, invalid UTF-8, truncated glyphs.
      {"x\0the.\0"s, "x\0\u27F2.\0"s},
      // A NUL packs like nothing at all; it must not make "const\0" a word.
      {"a const\0 b the\0. (and\0"s, "a const\0 b the\0. (\u2295\0"s},
      {"a \0the b"s, "a \0the b"s},
      {"\xFF the \xE2\x9F", "\xFF \u27F2 \xE2\x9F"},
  };
  for (const Case& c : cases) {
    const std::string got = compress_text(c.input);
    EXPECT_EQ(got, c.expected) << "input: " << literal::escaped(c.input);
    EXPECT_LE(got.size(), c.input.size());
  }
}

TEST(Compress, ShortensByTheGlyphWidth) {
  const std::string in = "async function main() { const x = await service.get(); return x; }";
  EXPECT_EQ(in.size(), 66u);
  EXPECT_EQ(compress_text(in).size(), 49u);
  EXPECT_EQ(compress_text(" function ").size(), 4u);
  EXPECT_EQ(compress_text(" the ").size(), 5u);
}

TEST(Compress, IntoBufferMatchesString) {
  const std::string in = "x the y  (function).\n\n\n";
  std::string out(in.size(), '#');
  out.resize(compress_utf8(in, out.data()));
  EXPECT_EQ(out, compress_text(in));
}

TEST(Decompress, DocumentedCases) {
  const std::vector<Case> cases = {
      {"", ""},
      {"plain  text\n\n\nWith Case", "plain  text\n\n\nWith Case"},
      {"\u27F2", "the"},
      {"\u0192(x)", "function(x)"},
      {"\u26A1\u23F3", "asyncawait"},
      {"\u2295", "with"},
      {"\u25CA", "const"},
      {"\u21B9", "let"},
      {"a \u2192 b", "a for b"},
      {"x \u2190 y", "x from y"},
      {"\u27F2\u27F3\u2194", "thebeen\u2194"},
      // Bytes that are not a whole glyph stay as they are.
      {"\xE2\xE2\x9F\xB2", "\xE2the"},
      {"\xE2\x9F", "\xE2\x9F"},
      {"\xC6", "\xC6"},
      {"\xC6\x93\xC6\x92", "\xC6\x93" "function"},
      {"a\0\u2111"s, "a\0implementation"s},
  };
  for (const Case& c : cases) EXPECT_EQ(decompress_text(c.input), c.expected) << "input: " << literal::escaped(c.input);
}

TEST(Decompress, ExpandsEveryGlyph) {
  std::string all, expected;
  GlyphMappings m = create_glyph_mappings();
  for (int round = 0; round < 3; ++round) {
    for (const auto& [g, w] : m.glyph_to_word) {
      all += g;
      expected += w;
    }
  }
  EXPECT_EQ(decompress_text(all), expected);
  EXPECT_EQ(decompressed_length_utf8(all), expected.size());
  std::string out(decompressed_length_utf8(all), '#');
  EXPECT_EQ(decompress_utf8(all, out.data()), expected.size());
  EXPECT_EQ(out, expected);
}

TEST(Decompress, UndoesCompressionWhereNothingWasLost) {
  for (const std::string in : {"a the b.", "async function main() { return x; }", "(the) for\n\nthe, end"}) {
    EXPECT_EQ(decompress_text(compress_text(in)), in);
  }
  EXPECT_EQ(decompress_text(compress_text("this and that.")), "this with const.");
  EXPECT_EQ(decompress_text(compress_text("a  b")), "a b");
}

TEST(Metrics, EstimateTokensCountsBytes) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"", 0}, {"a", 1}, {"abcd", 1}, {"abcde", 2}, {"12345678", 2}, {"123456789", 3},
      {"\u00E9", 1}, {"\u65E5\u672C\u8A9E", 3}, {"\U0001F642", 1}, {"function", 2}, {"\u0192", 1},
  };
  for (const auto& [text, tokens] : cases) EXPECT_EQ(estimate_tokens(text), tokens) << text;
}

TEST(Metrics, CompressionRatioTakesTheQuotientFirst) {
  struct R { const char* a; const char* b; double ratio; };
  const std::vector<R> cases = {
      {"", "", 0.0},
      {"", "xyz", 0.0},
      {"abcd", "", 1.0},
      {"abcd", "wxyz", 0.0},
      {"abcd", "abcdef", -0.5},
      {"abc", "a", 0.6666666666666667},
      {"abc", "ab", 0.33333333333333337},
      {"function", "\u0192", 0.75},
  };
  for (const R& c : cases) EXPECT_EQ(calculate_compression_ratio(c.a, c.b), c.ratio) << c.a << " / " << c.b;
}

TEST(Descriptor, IsConstant) {
  for (int i = 0; i < 2; ++i) {
    CompressionInfo info = get_compression_info();
    EXPECT_EQ(info.version, "1.0.0");
    EXPECT_EQ(info.backend, "cpp-addon");
    EXPECT_EQ(info.capabilities,
              (std::vector<std::string>{"glyph_mapping", "whitespace_compression", "fast_processing"}));
  }
  const std::string b = get_compression_info().backend;
  EXPECT_EQ(b.size(), 9u);
  int hyphens = 0;
  for (char c : b) {
    if (c == '-') ++hyphens;
    else EXPECT_TRUE(c >= 'a' && c <= 'z');
  }
  EXPECT_EQ(hyphens, 1);
}

// The UTF-16 form of a test text, which is always valid UTF-8.
std::u16string utf16_of(const std::string& utf8) { return utf::utf16_of(utf8).value(); }

// The UTF-16 and Latin-1 entry points give the same characters as the UTF-8 ones.
TEST(Utf16, AgreesWithUtf8OnDocumentedCases) {
  const std::vector<std::string> inputs = {
      "", "a the the the b", "(thexport.", "(thathat.", "(databaservice.", "x\0the.\0"s,
      "caf\u00E9 the th\u00E9 \U0001F642 (function) the,", "a     b\n\n\n\n\n\nc",
      "async function main() { const x = await service.get(); return x; }",
      "\u27F2\u2295\u0192 \u2194 \u27F3 implementation, interface.", "the the"};
  for (const std::string& in : inputs) {
    const std::u16string in16 = utf16_of(in);
    std::u16string out16(in16.size(), u'#');
    out16.resize(compress_utf16(in16.data(), in16.size(), out16.data()));
    EXPECT_EQ(out16, utf16_of(compress_text(in))) << literal::escaped(in);

    std::u16string inplace = in16;
    inplace.resize(compress_utf16(inplace.data(), inplace.size(), inplace.data()));
    EXPECT_EQ(inplace, out16) << literal::escaped(in);

    bool narrow = false;
    const std::size_t len = decompressed_length_utf16(in16.data(), in16.size(), &narrow);
    std::u16string back(len, u'#');
    EXPECT_EQ(decompress_utf16(in16.data(), in16.size(), back.data()), len);
    EXPECT_EQ(back, utf16_of(decompress_text(in))) << literal::escaped(in);
    bool all_narrow = true;
    for (char16_t u : back) all_narrow = all_narrow && u < 0x100;
    EXPECT_EQ(narrow, all_narrow) << literal::escaped(in);
    if (narrow) {
      std::string latin1(len, '#');
      EXPECT_EQ(decompress_utf16_to_latin1(in16.data(), in16.size(),
                                           reinterpret_cast<unsigned char*>(latin1.data())), len);
      std::u16string widened;
      for (char c : latin1) widened += static_cast<char16_t>(static_cast<unsigned char>(c));
      EXPECT_EQ(widened, back);
    }
  }
}

TEST(Utf16, Latin1InputCompressesLikeItsUtf8Form) {
  const std::string latin1 = "caf\xE9 the th\xE9 (the) \xFF\xA0the.";
  std::u16string out(latin1.size(), u'#');
  out.resize(compress_latin1_to_utf16(reinterpret_cast<const unsigned char*>(latin1.data()),
                                      latin1.size(), out.data()));
  EXPECT_EQ(out, utf16_of(compress_text("caf\u00E9 the th\u00E9 (the) \u00FF\u00A0the.")));
}

TEST(Compress, InPlaceMatchesCopy) {
  for (std::string in : {"a the the the b (functionx. (function.  return,\n\n\n", "(thexport. (databaservice."}) {
    const std::string expected = compress_text(in);
    in.resize(compress_utf8(in, in.data()));
    EXPECT_EQ(in, expected);
  }
}
