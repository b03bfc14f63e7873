// glyph-codec: the Unicode work at the string boundary that needs no host:
// checking UTF-8, replacing lone surrogates in UTF-16 (the codec's vector
// scan), and turning a long UTF-8 result into the Latin-1 or UTF-16 form the
// engine takes back without its byte limit. Node-free, so the tests use these
// very functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "glyph_codec.h"

namespace glyph_node {

// Offset of the first byte that does not belong to a well-formed UTF-8
// sequence (no overlong forms, no surrogates, nothing above U+10FFFF);
// nothing if the whole text is well formed.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) noexcept;

// Replaces every surrogate that is not part of a pair by U+FFFD, in place,
// and tells whether there was one. This is what the engine's UTF-8 form of a
// string does to them, so both readings stand for the same characters.
using glyph_codec::replace_lone_surrogates;

// The size of a well-formed UTF-8 text in UTF-16 units, and whether every
// character is below U+0100 (so one Latin-1 byte each).
struct Utf16Measure {
  std::size_t units = 0;
  bool latin1 = true;
};
Utf16Measure measure_utf8(std::string_view text) noexcept;

// Write a well-formed UTF-8 text as measure_utf8(text).units Latin-1 bytes
// (only when .latin1) or UTF-16 units. Nothing is checked: the text is one
// the engine wrote and the codec kept.
void utf8_to_latin1(std::string_view text, unsigned char* out) noexcept;
void utf8_to_utf16(std::string_view text, char16_t* out) noexcept;

}  // namespace glyph_node
