// The one set of UTF-8 and UTF-16 helpers of the tests and fuzz targets:
// written apart from the codec and the add-on, so that what they check is
// not checked against itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utf {

// The code point of the UTF-8 sequence at `at` and its length in bytes, or
// nothing when the bytes there are not one well-formed sequence (overlong,
// cut short, above U+10FFFF, or a surrogate unless `surrogates` allows the
// three-byte forms ED A0..BF xx).
struct Decoded {
  char32_t code_point;
  std::size_t length;
};
std::optional<Decoded> decode_at(std::string_view bytes, std::size_t at, bool surrogates = false);

// Appends the UTF-8 encoding of a code point; no validity check, so
// surrogates are encoded too.
void append_utf8(std::string& out, char32_t code_point);
std::string utf8(char32_t code_point);

// Appends the UTF-16 units of a code point: a pair above U+FFFF.
void append_utf16(std::u16string& out, char32_t code_point);

// UTF-16 form of well-formed UTF-8, or nothing when it is not well formed.
std::optional<std::u16string> utf16_of(std::string_view utf8);

// UTF-8 form of UTF-16 units, each lone surrogate as U+FFFD (as V8 writes
// it).
std::string utf8_of_utf16(std::u16string_view units);

// Latin-1 bytes as UTF-8, and as UTF-16 units.
std::string utf8_of_latin1(std::string_view latin1);
std::u16string utf16_of_latin1(std::string_view latin1);

}  // namespace utf
