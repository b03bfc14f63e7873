/*
 * Applies the codec's rules as separate replacements over the whole text. Compression walks
 * GLYPH_TABLE word by word, runs the delimiter patterns for that word, and collapses spaces and
 * line feeds before or after the word passes. Each pass works on the string the previous one
 * returned, so their order shapes the result. Decompression makes one pass per glyph unless a
 * mutation replaces it. Maps are built anew in every call, so no state survives it. A Mutation
 * sends single passes through variant helpers instead of replace_all, and misuse ends the process
 * through broken.
 */
#include "literal_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <utility>

namespace literal {
namespace {

using Map = std::unordered_map<std::string, std::string>;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "literal codec: %s\n", what);
  std::abort();
}

// Releases a map with all its storage, not just its entries.
void release(Map& map) { Map().swap(map); }

// How a mutated word pass bends the rules of replace_all.
struct Bent {
  bool overlapping = false;   // resume at the occurrence's last byte
  bool from_right = false;    // take occurrences from the right end
  bool late = false;          // resume one byte after the occurrence
  bool fold_case = false;     // ASCII letters equal regardless of case
  bool guard_before = false;  // no lower-case letter directly before
  bool guard_after = false;   // no lower-case letter directly after
};

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The guards look at the neighbours outside the pattern, and an edge of the text counts as no
// letter. With guard_before, "and." is found in "(and." but not in "sand.".
bool occurs_at(std::string_view text, std::size_t at, std::string_view pattern, const Bent& b) {
  if (at + pattern.size() > text.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char t = text[at + i];
    if (b.fold_case ? fold(t) != fold(pattern[i]) : t != pattern[i]) return false;
  }
  if (b.guard_before && at > 0 && is_lower(text[at - 1])) return false;
  if (b.guard_after && at + pattern.size() < text.size() && is_lower(text[at + pattern.size()]))
    return false;
  return true;
}

std::string bent_replace(std::string_view text, std::string_view pattern, std::string_view replacement,
                         const Bent& b) {
  // The shared byte is written once, as the end of the earlier replacement, so pattern and
  // replacement must end alike. With a one-byte pattern the scan could stand still, since it would
  // resume where it was.
  if (b.overlapping && (pattern.size() < 2 || pattern.back() != replacement.back()))
    broken("overlapping replacement needs a shared last byte");
  std::vector<std::size_t> found;
  if (b.from_right) {
    // For " w " in " w w ", end starts at 5, the match at 2 is taken and end drops to 2, too short
    // for another, so the first word stays. Inserting at the front keeps the positions ascending,
    // as the output loop needs.
    for (std::size_t end = text.size(); end >= pattern.size();) {
      if (occurs_at(text, end - pattern.size(), pattern, b)) {
        found.insert(found.begin(), end - pattern.size());
        end -= pattern.size();
      } else {
        --end;
      }
    }
  } else {
    for (std::size_t at = 0; at + pattern.size() <= text.size();) {
      if (!occurs_at(text, at, pattern, b)) {
        ++at;
        continue;
      }
      found.push_back(at);
      at += pattern.size() - (b.overlapping ? 1 : 0) + (b.late ? 1 : 0);
    }
  }
  std::string out;
  std::size_t from = 0;
  for (const std::size_t at : found) {
    // An overlapping occurrence starts on the byte its predecessor ended on.
    const std::size_t start = std::max(at, from);
    out.append(text.substr(from, start - from));
    // With overlapping matches of " w " at 0 and 2 in " w w ", the second has from = start = 3, so
    // its replacement loses its first byte: " g " and then "g " give " g g ".
    out.append(replacement.substr(start - at));
    from = at + pattern.size();
  }
  out.append(text.substr(from));
  return out;
}

// Pattern 1 of every word in one left-to-right scan.
std::string fused_pattern1(std::string_view text, const Map& word_to_glyph) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == ' ') {
      for (const auto& pair : glyph_codec::GLYPH_TABLE) {
        const auto found = word_to_glyph.find(std::string(pair.word));
        if (found == word_to_glyph.end()) continue;
        const std::string& w = found->first;
        // The closing space is consumed with the match and cannot open the next one, so in " w v "
        // only w is replaced. The position i + 1 is at most the text's size, which compare
        // accepts.
        if (text.compare(i + 1, w.size(), w) == 0 && i + 1 + w.size() < text.size() &&
            text[i + 1 + w.size()] == ' ') {
          out.append(" ").append(found->second).append(" ");
          i += w.size() + 2;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// Pattern k (0..4) of a word or glyph: " x ", "x.", "x,", "x)", "(x".
std::string context(int k, std::string_view x) {
  static constexpr std::string_view BEFORE_WORD[] = {" ", "", "", "", "("};
  static constexpr std::string_view AFTER_WORD[] = {" ", ".", ",", ")", ""};
  if (k < 0 || k > 4) broken("no such pattern");
  const auto i = static_cast<std::size_t>(k);
  std::string s;
  s.reserve(x.size() + 2);
  s.append(BEFORE_WORD[i]).append(x).append(AFTER_WORD[i]);
  return s;
}

// One pass does not search its own output, so four spaces become two. Repeating until nothing
// changes leaves one, and it ends because every replacement used here shortens the text.
std::string whitespace_pass(std::string work, std::string_view pattern,
                            std::string_view replacement, bool to_fixpoint) {
  for (;;) {
    std::string next = replace_all(work, pattern, replacement);
    const bool changed = next != work;
    work = std::move(next);
    if (!to_fixpoint || !changed) return work;
  }
}

std::string whitespace_passes(std::string work, const Mutation& m) {
  if (!m.skip_space_pass) work = whitespace_pass(std::move(work), "  ", " ", m.whitespace_to_fixpoint);
  if (!m.skip_line_feed_pass)
    work = whitespace_pass(std::move(work), "\n\n\n", "\n\n", m.whitespace_to_fixpoint);
  if (m.crlf_lines) work = replace_all(work, "\r\n\r\n\r\n", "\r\n\r\n");
  return work;
}

// Expansion by a decoder that trusts lead bytes: each step takes as many
// bytes as the lead byte announces, valid or not.
std::string decode_by_sequence_length(std::string_view text, const Map& glyph_to_word) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const std::string ch(text.substr(i, len));
    // Only a step that takes exactly a glyph's bytes expands it. After a lone 0xC3 the step also
    // takes the first byte of a following glyph, which is then no longer recognized.
    const auto found = glyph_to_word.find(ch);
    out += found == glyph_to_word.end() ? ch : found->second;
    i += len;
  }
  return out;
}

GlyphMappings fresh_maps(const Mutation& m) {
  GlyphMappings maps = create_glyph_mappings();
  if (m.edit_maps) m.edit_maps(maps);
  return maps;
}

}  // namespace

std::string replace_all(std::string_view text, std::string_view pattern,
                        std::string_view replacement) {
  // An empty pattern would be found at from without moving it, and the loop would never end.
  if (pattern.empty()) broken("empty pattern");
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(pattern, from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at - from));
    out.append(replacement);
    from = at + pattern.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string compress(std::string_view text, const Mutation& m) {
  GlyphMappings maps = fresh_maps(m);
  release(maps.glyph_to_word);
  std::string work(text);
  if (m.whitespace_first) work = whitespace_passes(std::move(work), m);

  if (m.fused_pattern1) work = fused_pattern1(work, maps.word_to_glyph);
  constexpr std::size_t entries = glyph_codec::GLYPH_TABLE.size();
  for (std::size_t n = 0; n < entries; ++n) {
    const std::size_t index = m.reverse_table ? entries - 1 - n : n;
    const auto found = maps.word_to_glyph.find(std::string(glyph_codec::GLYPH_TABLE[index].word));
    if (found == maps.word_to_glyph.end()) continue;  // only when a mutation removed it
    const std::string& word = found->first;
    const std::string& glyph = found->second;
    // Separate passes let different words share a space: in " w v " the space that the pass for w
    // writes back still opens the match for v.
    for (const int k : m.pattern_order) {
      if (k == m.dropped_pattern || (k == 0 && m.fused_pattern1)) continue;
      const std::string pattern = context(k, word);
      const std::string replacement = context(k, glyph);
      Bent b;
      b.overlapping = k == 0 && m.overlapping_pattern1;
      b.from_right = k == 0 && m.pattern1_from_the_right;
      b.late = m.resume_one_late;
      b.fold_case = m.ignore_case;
      b.guard_before = m.whole_words_only && k >= 1 && k <= 3;
      b.guard_after = m.whole_words_only && k == 4;
      const bool bent = b.overlapping || b.from_right || b.late || b.fold_case || b.guard_before ||
                        b.guard_after;
      work = bent ? bent_replace(work, pattern, replacement, b) : replace_all(work, pattern, replacement);
      if (k == 0 && m.tab_as_space) {
        // Spaces on both sides were handled just above, which leaves the three combinations with a
        // tab. The text keeps the delimiters it had.
        for (const auto& [before, after] : {std::pair{"\t", "\t"}, std::pair{"\t", " "}, std::pair{" ", "\t"}}) {
          std::string p = before, r = before;
          p.append(word).append(after);
          r.append(glyph).append(after);
          work = replace_all(work, p, r);
        }
      }
    }
  }

  if (!m.whitespace_first) work = whitespace_passes(std::move(work), m);
  release(maps.word_to_glyph);
  return work;
}

std::string decompress(std::string_view text, const Mutation& m) {
  GlyphMappings maps = fresh_maps(m);
  release(maps.word_to_glyph);
  if (m.decode_by_sequence_length) return decode_by_sequence_length(text, maps.glyph_to_word);
  std::string work(text);
  // The iteration order of an unordered map is unspecified, so the result must not depend on it;
  // check_literal_order in oracle_checks.cc tests that.
  for (const auto& [glyph, word] : maps.glyph_to_word) work = replace_all(work, glyph, word);
  release(maps.glyph_to_word);
  return work;
}

std::string decompress_in_order(std::string_view text, const std::vector<std::size_t>& order) {
  GlyphMappings maps = create_glyph_mappings();
  release(maps.word_to_glyph);
  std::vector<std::pair<std::string, std::string>> entries(maps.glyph_to_word.begin(),
                                                           maps.glyph_to_word.end());
  // Sorting ties each index to a fixed entry, whatever order the hash map iterates in.
  std::sort(entries.begin(), entries.end());
  if (order.size() != entries.size()) broken("order is not a permutation of the entries");
  std::vector<bool> seen(entries.size());
  std::string work(text);
  for (const std::size_t k : order) {
    // With equal sizes, indices that are in range and never repeat visit every entry exactly once.
    if (k >= entries.size() || seen[k]) broken("order is not a permutation of the entries");
    seen[k] = true;
    work = replace_all(work, entries[k].first, entries[k].second);
  }
  return work;
}

}  // namespace literal
