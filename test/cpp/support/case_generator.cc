#include "case_generator.h"

#include <algorithm>
#include <cctype>

#include "glyph_codec.h"
#include "utf.h"

namespace cases {
namespace {

using glyph_codec::GLYPH_TABLE;

std::string_view any_word(Rng& rng) { return rng.pick(GLYPH_TABLE).word; }

// Characters that decide whether a word is replaced, and some that must not.
constexpr std::string_view DELIMITERS[] = {
    " ", ".", ",", "(", ")", "\n", "\t", "\r\n", "", ";", ":", "\"", "x", "-", "[", "\xC2\xA0",
};

// Separators between words: single delimiters, runs, line ends.
std::string separator(Rng& rng) {
  switch (rng.below(8)) {
    case 0: return std::string(1 + rng.below(7), ' ');
    case 1: return std::string(1 + rng.below(7), '\n');
    case 2: {
      std::string s;
      for (std::size_t n = 1 + rng.below(3); n > 0; --n) s += "\r\n";
      return s;
    }
    case 3: return std::string(rng.pick(DELIMITERS)) + " ";
    case 4: return std::string(" ").append(rng.pick(DELIMITERS));
    case 5: {
      // A short mix of spaces and line feeds, as indentation and blank lines give.
      std::string s;
      for (std::size_t n = 2 + rng.below(6); n > 0; --n) s += rng.percent(60) ? ' ' : '\n';
      return s;
    }
    default: return " ";
  }
}

// " the the the ": one word repeated, mostly with single spaces.
std::string chain(Rng& rng) {
  const std::string_view w = any_word(rng);
  const auto sep = [&]() -> std::string {
    if (rng.percent(75)) return " ";
    return rng.percent(70) ? std::string(2 + rng.below(2), ' ') : std::string(rng.pick(DELIMITERS));
  };
  std::string s = rng.percent(85) ? " " : sep();
  for (std::size_t n = 2 + rng.below(5); n > 0; --n) {
    // Now and then another word in the chain, to break the run of one word.
    s += rng.percent(12) ? any_word(rng) : w;
    s += sep();
  }
  return s;
}

// A word with a delimiter on each side.
std::string framed_word(Rng& rng) {
  return std::string(rng.pick(DELIMITERS)) + std::string(any_word(rng)) +
         std::string(rng.pick(DELIMITERS));
}

// Almost a word: other case, extra or missing letters, or a letter swapped
// for a character whose UTF-16 unit has that letter as its low byte ("ŵith":
// U+0175), which a kernel that drops the high byte would take for the word.
std::string near_miss(Rng& rng) {
  std::string w(any_word(rng));
  auto letter = [&] { return static_cast<char>('a' + rng.below(26)); };
  switch (rng.below(10)) {
    case 9: {
      const std::size_t at = rng.below(w.size());
      const auto high = static_cast<char32_t>(rng.percent(50) ? 0x100 : 0x100 * (1 + rng.below(0xD7)));
      return w.substr(0, at) + utf::utf8(high | static_cast<unsigned char>(w[at])) + w.substr(at + 1);
    }
    case 0: w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0]))); break;
    case 1:
      for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      break;
    case 2: {
      char& c = w[rng.below(w.size())];
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      break;
    }
    case 3: w += letter(); break;                   // "thes"
    case 4: w.insert(w.begin(), letter()); break;   // "xthe"
    case 5: w += std::string(1 + rng.below(3), 'm'); w += 'e'; break;  // "theme"-like
    case 6: w.pop_back(); break;                    // "th"
    case 7: w.erase(w.begin()); break;              // "he"
    default: w += rng.percent(50) ? "_" : "1"; break;
  }
  return w;
}

// "(" a b[shared..] closer, and relatives: longer chains, no gap, a gap.
std::string overlap(Rng& rng) {
  const auto& all = overlaps();
  const Overlap& first = rng.pick(all);
  std::string run(first.a);
  std::string_view last = first.b;
  run += first.b.substr(first.shared);
  if (rng.percent(25)) {
    // Chain on: a third word overlapping the second.
    std::vector<const Overlap*> next;
    for (const Overlap& o : all)
      if (o.a == last) next.push_back(&o);
    if (!next.empty()) {
      const Overlap& o = *rng.pick(next);
      run += o.b.substr(o.shared);
    }
  }
  switch (rng.below(10)) {
    case 0: run = std::string(first.a) + std::string(first.b); break;  // adjacent, no sharing
    case 1: run = std::string(first.a) + "x" + std::string(first.b); break;
    case 2: run.insert(run.begin(), 'x'); break;  // a no longer directly after "("
    default: break;
  }
  static constexpr std::string_view CLOSERS[] = {".", ",", ")", ".", ",", ")", " ", ""};
  std::string before = rng.percent(90) ? "(" : std::string(rng.pick(DELIMITERS));
  return before + run + std::string(rng.pick(CLOSERS));
}

std::string non_ascii(Rng& rng) {
  static const std::string TEXTS[] = {
      "\xC3\xA9",              // e acute
      "caf\xC3\xA9",           // cafe with e acute
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",  // three CJK ideographs
      "\xF0\x9F\x99\x82",      // U+1F642 slightly smiling face (astral)
      "\xF0\x9D\x94\x98",      // U+1D518 mathematical fraktur capital U (astral)
      "\xEF\xBB\xBF",          // U+FEFF byte order mark
      "\xE2\x80\xA8",          // U+2028 line separator
      "\xE2\x80\x83",          // U+2003 em space
      "\xC2\xA0",              // no-break space
      "\xE2\x9F\xB0",          // U+27F0, same lead bytes as several glyphs
  };
  return rng.pick(TEXTS);
}

std::string broken_utf8(Rng& rng) {
  switch (rng.below(7)) {
    case 0: return std::string(1, static_cast<char>(0x80 + rng.below(0x80)));  // any high byte
    case 1: {  // a glyph cut short
      const std::string& g = rng.pick(glyphs());
      return g.substr(0, 1 + rng.below(g.size() - 1));
    }
    case 2: {  // a glyph without its lead byte
      const std::string& g = rng.pick(glyphs());
      return g.substr(1);
    }
    case 3: return "\xC0\xA0";      // overlong space
    case 4: return "\xE0\x80\xAE";  // overlong full stop
    case 5: return "\xED\xA0\x80";  // encoded surrogate
    default: {  // a glyph with a stray byte inside
      std::string g = rng.pick(glyphs());
      g.insert(1 + rng.below(g.size() - 1), 1, static_cast<char>(0x80 + rng.below(0x80)));
      return g;
    }
  }
}

std::string filler(Rng& rng) {
  static constexpr std::string_view FILLER_WORDS[] = {"cat", "x", "i++", "=", "0", "a", "is", "of", "{", "}",
                                                "=>", "th", "e", "an", "wi", "t", "he", "at", "se"};
  if (rng.percent(60)) return std::string(rng.pick(FILLER_WORDS));
  std::string s;
  for (std::size_t n = 1 + rng.below(5); n > 0; --n) s += static_cast<char>('a' + rng.below(26));
  return s;
}

std::string token(Rng& rng) {
  const std::size_t roll = rng.below(100);
  if (roll < 18) return std::string(any_word(rng));
  if (roll < 36) return separator(rng);
  if (roll < 44) return chain(rng);
  if (roll < 56) return framed_word(rng);
  if (roll < 64) return near_miss(rng);
  if (roll < 72) return overlap(rng);
  if (roll < 78) return rng.pick(glyphs());
  if (roll < 81) return rng.pick(look_alikes());
  if (roll < 85) return non_ascii(rng);
  if (roll < 87) return std::string(1, '\0');
  if (roll < 91) return broken_utf8(rng);
  return filler(rng);
}

// Text from a small alphabet in which words and delimiters keep meeting.
std::string soup(Rng& rng) {
  static constexpr std::string_view ALPHABET = "thewiasn .,()\n";
  std::string s;
  for (std::size_t n = rng.below(48); n > 0; --n) s += ALPHABET[rng.below(ALPHABET.size())];
  return s;
}

std::string random_bytes(Rng& rng) {
  std::string s;
  for (std::size_t n = rng.below(40); n > 0; --n) s += static_cast<char>(rng.below(256));
  return s;
}

}  // namespace

std::uint64_t case_seed(std::uint64_t run_seed, std::uint64_t index) {
  Rng rng(run_seed ^ (index * 0xD1B54A32D192ED03ULL));
  return rng.next();
}

std::string make_case(std::uint64_t seed) {
  Rng rng(seed);
  const std::size_t kind = rng.below(100);
  if (kind < 8) return soup(rng);
  if (kind < 12) return random_bytes(rng);
  // Mostly short texts, so a difference stands out; now and then a long one.
  std::size_t tokens = 1 + rng.below(12);
  if (kind >= 95) tokens = 40 + rng.below(160);
  std::string s;
  while (tokens-- > 0) s += token(rng);
  return s;
}

const std::vector<Overlap>& overlaps() {
  static const std::vector<Overlap> all = [] {
    std::vector<Overlap> v;
    for (const auto& pa : GLYPH_TABLE)
      for (const auto& pb : GLYPH_TABLE)
        for (std::size_t k = 1; k < std::min(pa.word.size(), pb.word.size()); ++k)
          if (pa.word.substr(pa.word.size() - k) == pb.word.substr(0, k))
            v.push_back({pa.word, pb.word, k});
    return v;
  }();
  return all;
}

const std::vector<std::string>& glyphs() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v;
    for (const auto& p : GLYPH_TABLE)
      if (std::find(v.begin(), v.end(), p.glyph) == v.end()) v.emplace_back(p.glyph);
    return v;
  }();
  return all;
}

const std::vector<std::string>& look_alikes() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v{utf::utf8(0x2194)};  // left right arrow
    for (const std::string& g : glyphs()) {
      const char32_t cp = utf::decode_at(g, 0)->code_point;
      for (const char32_t near : {cp - 1, cp + 1, cp ^ 0x40u}) {
        const std::string s = utf::utf8(near);
        if (std::find(glyphs().begin(), glyphs().end(), s) == glyphs().end() &&
            std::find(v.begin(), v.end(), s) == v.end())
          v.push_back(s);
      }
    }
    return v;
  }();
  return all;
}

}  // namespace cases
