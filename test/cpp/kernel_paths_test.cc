// Every kernel path the build carries (portable, SSE2, AVX2, AVX-512; SIMD128
// in WebAssembly: each forced in turn, where this CPU can run it) against the
// literal passes, through every entry point that check_codec covers: UTF-8,
// UTF-16 and Latin-1 input, lengths, in place.
// Besides generated cases and real text, the texts here put glyphs, their
// broken and overlong forms and other wide characters at every offset of a
// block and of the tail after the last whole block, where vector loops go
// wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_generator.h"
#include "cpu_dispatch.h"
#include "glyph_codec.h"
#include "kernel_paths.h"
#include "literal_codec.h"
#include "oracle_checks.h"
#include "real_text.h"
#include "utf.h"

namespace {

using glyph_codec::KernelPath;

class KernelPaths : public ::testing::TestWithParam<KernelPath> {
 protected:
  void SetUp() override {
    if (!glyph_codec::force_kernel_path(GetParam()))
      GTEST_SKIP() << "this CPU or build cannot run the " << glyph_codec::kernel_path_name(GetParam())
                   << " path";
    ASSERT_EQ(glyph_codec::active_kernel_path(), GetParam());
  }
  void TearDown() override { glyph_codec::force_kernel_path(glyph_codec::detected_kernel_path()); }
};

constexpr int MAX_FAILURES = 5;

// Checks each text; stops after a few failures, each shown with its bytes.
void check_all(const std::vector<std::string>& texts) {
  int failures = 0;
  for (const std::string& text : texts) {
    const std::string failure = literal::check_codec(text, std::nullopt);
    if (failure.empty()) continue;
    ADD_FAILURE() << "input (" << text.size() << " bytes): " << literal::hex(text) << "\n" << failure;
    if (++failures == MAX_FAILURES) return;
  }
}

// What can stand where a vector loop looks: glyphs (two- and three-byte),
// lead bytes without a glyph after them, a glyph cut short, an overlong
// form of a glyph's code point, other wide characters (one that fits Latin-1
// in UTF-16, and one that does not), and words that compress.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> p = {
      "\u27F2", "\u0192", "\u2295", "\u2111", "\xE2\x80\x80", "\xE2\x9F", "\xC6", "\xC6\x93",
      "\xE0\x86\x92", "\xE2\x9F\xB2\x9F", "\u00E9", "\u4E00", "\u2194", " the ", "\n\n\n"};
  return p;
}

// One piece at every offset of texts of every length up to a few blocks, in
// ASCII filler with a delimiter now and then.
std::vector<std::string> one_piece_everywhere() {
  std::vector<std::string> texts;
  for (std::size_t length = 0; length <= 72; ++length) {
    std::string filler;
    for (std::size_t i = 0; i < length; ++i) filler += i % 7 == 6 ? ' ' : static_cast<char>('a' + i % 26);
    for (const std::string& piece : pieces())
      for (std::size_t at = 0; at <= length; ++at) texts.push_back(filler.substr(0, at) + piece + filler.substr(at));
  }
  return texts;
}

// Pieces side by side and a few bytes apart, at random offsets of texts that
// span several blocks.
std::vector<std::string> dense_pieces(std::uint64_t seed) {
  cases::Rng rng(seed);
  std::vector<std::string> texts;
  for (int t = 0; t < 3000; ++t) {
    std::string text;
    const std::size_t target = rng.below(160);
    while (text.size() < target) {
      if (rng.percent(40)) {
        text += rng.pick(pieces());
      } else {
        text.append(rng.below(40), rng.percent(50) ? 'x' : ' ');
      }
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

TEST_P(KernelPaths, EveryPieceAtEveryOffset) { check_all(one_piece_everywhere()); }

TEST_P(KernelPaths, DensePieces) { check_all(dense_pieces(0x5EED'0F'0FF5E7ULL)); }

// Every word with a delimiter on each side, and the chain " w w w ", placed
// so that the word, or the run of letters before a delimiter, crosses the
// first and second block boundary at each of its units: the scan carries
// what the units before a block said (a run of letters that began after a
// space, the three letters before a delimiter, a "(" three back) into the
// next block. The filler before is letters, spaces or both, so that the word
// is also the tail of a longer run; the filler after makes the block after
// the boundary a whole one, which the vector classifiers see.
TEST_P(KernelPaths, WordsAcrossBlockBoundaries) {
  const std::vector<std::string> fillers = {std::string(150, 'q'), std::string(150, ' '),
                                            [] {
                                              std::string f;
                                              while (f.size() < 150) f += "ab cd. ";
                                              return f;
                                            }()};
  std::vector<std::string> texts;
  for (const auto& pair : glyph_codec::GLYPH_TABLE) {
    const std::string w(pair.word);
    const std::vector<std::string> middles = {" " + w + " ", "(" + w + ")", "(" + w + " ", " " + w + ".",
                                              " " + w + " " + w + " " + w + " ", "x" + w + ","};
    for (const std::string& middle : middles)
      for (const std::string& filler : fillers)
        for (const std::size_t boundary : {std::size_t{64}, std::size_t{128}})
          for (std::size_t back = 1; back <= middle.size() + 1; ++back)
            texts.push_back(filler.substr(0, boundary - back) + middle + filler.substr(0, 80));
  }
  check_all(texts);
}

TEST_P(KernelPaths, GeneratedCases) {
  std::vector<std::string> texts;
  for (std::uint64_t i = 0; i < 5000; ++i) texts.push_back(cases::make_case(cases::case_seed(0xB10C'CA5E, i)));
  check_all(texts);
}

TEST_P(KernelPaths, RealText) {
  for (std::string text : {real_text::licence_prose(std::size_t{1} << 18),
                           real_text::npm_javascript(std::size_t{1} << 18)}) {
    if (text.empty()) continue;
    const std::string failure = literal::check_codec(text, std::nullopt);
    EXPECT_TRUE(failure.empty()) << failure;
    // And compressed: glyphs every few dozen bytes.
    const std::string compressed = glyph_codec::compress_text(text);
    EXPECT_EQ(glyph_codec::decompress_text(compressed), literal::decompress(compressed));
  }
}

// decompress_text works through long texts in pieces of 64 KiB: each piece
// (glyphs and their broken forms) across every piece boundary, a run of
// continuation bytes there, and glyphs only.
TEST_P(KernelPaths, LongTextAcrossPieces) {
  constexpr std::size_t PIECE_SIZE = std::size_t{1} << 16;
  std::string base(3 * PIECE_SIZE + 100, 'x');
  for (std::size_t i = 0; i < base.size(); i += 9) base[i] = ' ';
  std::vector<std::string> texts;
  for (const std::string& piece : pieces()) {
    for (std::size_t back = 0; back < 4; ++back) {
      std::string text = base;
      for (std::size_t boundary = PIECE_SIZE; boundary < text.size(); boundary += PIECE_SIZE)
        text.replace(boundary - back, piece.size(), piece);
      texts.push_back(std::move(text));
    }
  }
  std::string run = base;
  run.replace(2 * PIECE_SIZE - 1, 5, "\xE2\x80\x80\x80\x80");
  texts.push_back(std::move(run));
  std::string dense;
  while (dense.size() < 3 * PIECE_SIZE) dense += "\u2111\u0192";
  texts.push_back(std::move(dense));
  for (const std::string& text : texts) {
    const std::string want = literal::decompress(text);
    ASSERT_EQ(glyph_codec::decompress_text(text), want);
    ASSERT_EQ(glyph_codec::decompressed_length_utf8(text), want.size());
  }
}

// Texts long enough for the decompression loops that first list where the
// glyphs of a stretch are (16 Ki bytes or units, or 8 Ki units for a
// Latin-1 result of 16 Ki units or more, at a time) and then
// take one step per glyph, copying the spans between them with fixed-size
// stores: each piece at every offset of the first blocks, around the
// stretch boundaries and over the last few hundred bytes, where that loop
// hands over to the block loop; and pieces with gaps of 0 to 300 bytes
// between them, so that some spans are longer than one fixed store and some
// blocks hold many glyphs, in texts of up to 4 K and of 16 to 36 K.
std::vector<std::string> stretches_and_spans(const std::vector<std::string>& with) {
  std::vector<std::string> texts;
  for (const std::size_t length : {std::size_t{200}, std::size_t{1100}, std::size_t{16500}}) {
    std::string filler;
    for (std::size_t i = 0; i < length; ++i) filler += i % 9 == 8 ? ' ' : static_cast<char>('a' + i % 26);
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < 70; ++at) offsets.push_back(at);
    for (const std::size_t boundary : {std::size_t{8192}, std::size_t{16384}})
      for (std::size_t at = boundary - 4; at <= boundary + 4 && at < length; ++at) offsets.push_back(at);
    for (std::size_t at = length > 300 ? length - 300 : 70; at <= length; ++at) offsets.push_back(at);
    for (const std::string& piece : with)
      for (const std::size_t at : offsets) texts.push_back(filler.substr(0, at) + piece + filler.substr(at));
  }
  cases::Rng rng(0x5BA'4CE5ULL);
  for (int t = 0; t < 320; ++t) {
    std::string text;
    const std::size_t target = t < 300 ? 200 + rng.below(4000) : 16384 + rng.below(20000);
    while (text.size() < target) {
      text += rng.pick(with);
      if (rng.percent(70)) text.append(rng.below(rng.percent(20) ? 300 : 40), rng.percent(50) ? 'x' : ' ');
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

TEST_P(KernelPaths, DecompressionAcrossStretchesAndSpans) {
  std::vector<std::string> texts = stretches_and_spans(pieces());
  texts.push_back(std::string(3000, '\xC6'));
  texts.push_back(std::string(3000, '\xE2'));
  for (const std::string& text : texts) {
    const std::string want = literal::decompress(text);
    ASSERT_EQ(glyph_codec::decompress_text(text), want) << literal::hex(text);
    ASSERT_EQ(glyph_codec::decompressed_length_utf8(text), want.size());
    std::string exact(want.size(), '\0');
    ASSERT_EQ(glyph_codec::decompress_utf8(text, exact.data()), want.size());
    ASSERT_EQ(exact, want);
  }
}

// The same on UTF-16 units, into UTF-16 and Latin-1 results of their exact
// size, and into Latin-1 in one pass, which gives up at a wide unit that is
// no glyph; the pieces are the well-formed ones, and a run of glyphs only.
TEST_P(KernelPaths, Utf16DecompressionAcrossStretchesAndSpans) {
  std::vector<std::string> valid;
  for (const std::string& piece : pieces())
    if (utf::utf16_of(piece)) valid.push_back(piece);
  std::vector<std::string> texts = stretches_and_spans(valid);
  std::string glyphs;
  for (int k = 0; k < 1000; ++k) glyphs += k % 3 ? "\u27F2" : "\u0192";
  texts.push_back(glyphs);
  for (const std::string& text : texts) {
    const std::u16string units = utf::utf16_of(text).value();
    const std::u16string want = utf::utf16_of(literal::decompress(text)).value();
    bool narrow = false;
    ASSERT_EQ(glyph_codec::decompressed_length_utf16(units.data(), units.size(), &narrow), want.size());
    std::u16string wide(want.size(), u'#');
    ASSERT_EQ(glyph_codec::decompress_utf16(units.data(), units.size(), wide.data()), want.size());
    ASSERT_EQ(wide, want) << literal::hex(text);
    bool fits = true;
    for (const char16_t u : want) fits = fits && u < 0x100;
    ASSERT_EQ(narrow, fits) << literal::hex(text);
    std::string room(glyph_codec::MAX_UNITS_PER_UNIT * units.size(), '#');
    const std::size_t tried = glyph_codec::try_decompress_utf16_to_latin1(
        units.data(), units.size(), reinterpret_cast<unsigned char*>(room.data()));
    if (!fits) {
      ASSERT_EQ(tried, glyph_codec::NOT_LATIN1) << literal::hex(text);
      continue;
    }
    ASSERT_EQ(tried, want.size());
    ASSERT_EQ(utf::utf16_of_latin1(std::string_view(room).substr(0, tried)), want) << literal::hex(text);
    std::string latin1(want.size(), '#');
    ASSERT_EQ(glyph_codec::decompress_utf16_to_latin1(units.data(), units.size(),
                                                      reinterpret_cast<unsigned char*>(latin1.data())),
              want.size());
    ASSERT_EQ(latin1, room.substr(0, tried));
  }
}

INSTANTIATE_TEST_SUITE_P(, KernelPaths,
                         ::testing::ValuesIn(kernel_paths::built()),
                         [](const auto& p) { return std::string(glyph_codec::kernel_path_name(p.param)); });

}  // namespace
