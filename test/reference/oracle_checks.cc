#include "oracle_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include "glyph_codec.h"
#include "kernel_paths.h"
#include "literal_codec.h"
#include "rng.h"
#include "utf.h"

namespace literal {
namespace {

constexpr std::size_t SHOWN_BYTES = 32;  // bytes shown either side of a difference

std::string window(std::string_view s, std::size_t at) {
  const std::size_t from = at > SHOWN_BYTES ? at - SHOWN_BYTES : 0;
  std::string out = from > 0 ? "..." : "";
  out += '"' + escaped(s.substr(from, 2 * SHOWN_BYTES)) + '"';
  if (from + 2 * SHOWN_BYTES < s.size()) out += "...";
  return out;
}

// What the literal passes give for one input, worked out once and checked
// against every kernel path.
struct Literal {
  std::string compressed;             // compress(text)
  std::string expanded;               // decompress(text)
  std::string expanded_compressed;    // decompress(compressed)
  std::string compressed_as_latin1;   // compress of the bytes taken as Latin-1
  bool promised = false;              // round_trip_promised(text)
};

// The in-place, UTF-16 and Latin-1 entry points against the UTF-8 one.
std::string check_other_paths(std::string_view text, const Literal& lit) {
  const std::string& want = lit.compressed;
  std::string in_place(text);
  in_place.resize(glyph_codec::compress_utf8(in_place, in_place.data()));
  if (in_place != want) return "compress in place differs from the literal passes";

  if (const auto units = utf::utf16_of(text)) {
    const auto expected = utf::utf16_of(want);
    std::u16string got(units->size(), u'\0');
    got.resize(glyph_codec::compress_utf16(units->data(), units->size(), got.data()));
    if (!expected || got != *expected) return "compress_utf16 differs from the literal passes";
    std::u16string same = *units;
    same.resize(glyph_codec::compress_utf16(same.data(), same.size(), same.data()));
    if (same != got) return "compress_utf16 in place differs from compress_utf16";

    const auto expanded = utf::utf16_of(lit.expanded);
    bool narrow = false;
    const std::size_t length = glyph_codec::decompressed_length_utf16(units->data(), units->size(), &narrow);
    std::u16string back(length, u'\0');
    back.resize(glyph_codec::decompress_utf16(units->data(), units->size(), back.data()));
    if (!expanded || back != *expanded) return "decompress_utf16 differs from the literal passes";
    const bool all_narrow = std::all_of(back.begin(), back.end(), [](char16_t u) { return u < 0x100; });
    if (narrow != all_narrow) return "decompressed_length_utf16 misjudges whether the result fits Latin-1";
    if (narrow) {
      std::string latin1(length, '\0');
      latin1.resize(glyph_codec::decompress_utf16_to_latin1(units->data(), units->size(),
                                                            reinterpret_cast<unsigned char*>(latin1.data())));
      if (utf::utf16_of_latin1(latin1) != back)
        return "decompress_utf16_to_latin1 differs from decompress_utf16";
    }
    // In one pass, into the room it asks for: the same, or NOT_LATIN1.
    std::string tried(glyph_codec::MAX_UNITS_PER_UNIT * units->size(), '\0');
    const std::size_t tried_length = glyph_codec::try_decompress_utf16_to_latin1(
        units->data(), units->size(), reinterpret_cast<unsigned char*>(tried.data()));
    if ((tried_length == glyph_codec::NOT_LATIN1) == narrow ||
        (narrow && utf::utf16_of_latin1(std::string_view(tried).substr(0, tried_length)) != back))
      return "try_decompress_utf16_to_latin1 differs from decompress_utf16_to_latin1";
  }

  // The same bytes taken as Latin-1 characters.
  std::u16string from_latin1(text.size(), u'\0');
  from_latin1.resize(glyph_codec::compress_latin1_to_utf16(
      reinterpret_cast<const unsigned char*>(text.data()), text.size(), from_latin1.data()));
  const auto expected = utf::utf16_of(lit.compressed_as_latin1);
  if (!expected || from_latin1 != *expected)
    return "compress_latin1_to_utf16 differs from the literal passes";
  return {};
}

// "" when equal, else where and how `got` and `want` first differ.
std::string difference(const char* what, std::string_view got, std::string_view want) {
  if (got == want) return {};
  const auto first = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  const auto at = static_cast<std::size_t>(first.first - got.begin());
  return std::string(what) + " differs at byte " + std::to_string(at) + " (lengths " +
         std::to_string(got.size()) + " and " + std::to_string(want.size()) + ")\n  fast:    " +
         window(got, at) + "\n  literal: " + window(want, at);
}

// decompress_text, decompressed_length_utf8 and decompress_utf8 of `text` against
// `want`, the literal decompression.
std::string check_decompress(const char* what, std::string_view text, const std::string& want) {
  const std::string got = glyph_codec::decompress_text(text);
  if (auto d = difference(what, got, want); !d.empty()) return d;

  const std::size_t size = glyph_codec::decompressed_length_utf8(text);
  // Exactly the room announced, so one byte too many is an overflow.
  const std::unique_ptr<char[]> into(new char[size ? size : 1]);
  const std::size_t written = glyph_codec::decompress_utf8(text, into.get());
  if (size != want.size() || written != size)
    return std::string(what) + ": decompressed_length_utf8 " + std::to_string(size) + ", decompress_utf8 " +
           std::to_string(written) + ", expected " + std::to_string(want.size());
  return difference("decompress_utf8", std::string_view(into.get(), written), want);
}

// The literal passes themselves must not depend on the order of the glyphs:
// reversed, and in the shuffled order the seed picks.
std::string check_literal_order(std::string_view text, const std::string& want, std::uint64_t order_seed) {
  std::vector<std::size_t> order(create_glyph_mappings().glyph_to_word.size());
  std::iota(order.rbegin(), order.rend(), std::size_t{0});
  if (auto d = difference("literal decompress in reversed order",
                          literal::decompress_in_order(text, order), want);
      !d.empty())
    return d;
  rng::SplitMix64(order_seed).shuffle(order);
  return difference("literal decompress in shuffled order", literal::decompress_in_order(text, order),
                    want);
}

// Every check of check_codec on the kernel path now active.
std::string check_fast_codec(std::string_view text, const Literal& lit) {
  const std::string got = glyph_codec::compress_text(text);
  if (auto d = difference("compress", got, lit.compressed); !d.empty()) return d;
  if (got.size() > text.size())
    return "compress made the text longer: " + std::to_string(text.size()) + " -> " +
           std::to_string(got.size()) + " bytes";

  if (auto d = check_other_paths(text, lit); !d.empty()) return d;
  if (auto d = check_decompress("decompress of the input", text, lit.expanded); !d.empty()) return d;
  if (auto d = check_decompress("decompress of the compressed text", got, lit.expanded_compressed); !d.empty())
    return d;

  if (lit.promised) {
    const std::string back = glyph_codec::decompress_text(got);
    if (back != text) {
      const auto first = std::mismatch(back.begin(), back.end(), text.begin(), text.end());
      const auto at = static_cast<std::size_t>(first.first - back.begin());
      return "decompress(compress(x)) != x at byte " + std::to_string(at) + "\n  got:   " +
             window(back, at) + "\n  input: " + window(text, at);
    }
  }
  return {};
}

}  // namespace

bool round_trip_promised(std::string_view text) {
  if (text.find("  ") != std::string_view::npos || text.find("\n\n\n") != std::string_view::npos)
    return false;
  for (const auto& pair : glyph_codec::GLYPH_TABLE)
    if (text.find(pair.glyph) != std::string_view::npos) return false;
  // Give the three words whose glyph expands to another word glyphs of their
  // own (private-use U+E000..U+E002, also non-ASCII) and see whether any is
  // put in. Glyph bytes never take part in matching, so the rest of the
  // result is unchanged.
  static constexpr std::string_view MARKS[] = {"\xEE\x80\x80", "\xEE\x80\x81", "\xEE\x80\x82"};
  Mutation marked;
  marked.edit_maps = [](GlyphMappings& maps) {
    maps.word_to_glyph.at("and") = MARKS[0];
    maps.word_to_glyph.at("that") = MARKS[1];
    maps.word_to_glyph.at("this") = MARKS[2];
  };
  const std::string compressed = literal::compress(text, marked);
  return std::none_of(std::begin(MARKS), std::end(MARKS), [&](std::string_view mark) {
    return compressed.find(mark) != std::string::npos;
  });
}

std::string check_decompression(std::string_view text, std::optional<std::uint64_t> order_seed) {
  const std::string want = literal::decompress(text);
  if (auto d = check_decompress("decompress", text, want); !d.empty()) return d;
  return order_seed ? check_literal_order(text, want, *order_seed) : std::string();
}

std::string check_codec(std::string_view text, std::optional<std::uint64_t> order_seed) {
  Literal lit;
  lit.compressed = literal::compress(text);
  lit.expanded = literal::decompress(text);
  lit.expanded_compressed = literal::decompress(lit.compressed);
  lit.compressed_as_latin1 = literal::compress(utf::utf8_of_latin1(text));
  lit.promised = round_trip_promised(text);
  if (order_seed) {
    if (auto d = check_literal_order(text, lit.expanded, *order_seed); !d.empty()) return d;
    if (auto d = check_literal_order(lit.compressed, lit.expanded_compressed, *order_seed); !d.empty()) return d;
  }
  return kernel_paths::on_every_path([&] { return check_fast_codec(text, lit); });
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += ch;
        } else {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        }
    }
  }
  return out;
}

std::string hex(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(ch));
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

void abort_on_failure(const char* what, std::string_view input, const std::string& failure) {
  if (failure.empty()) return;
  std::fprintf(stderr, "%s\ninput (%zu bytes): %s\n%s\n", what, input.size(), hex(input).c_str(),
               failure.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace literal
