// glyph-codec: the word-to-glyph codec, pure C++20 and the standard library.
// This is the codec's public header: all that the hosts and the tests call.
//
// Compression puts one Unicode glyph in the place of each of 22 frequent words
// where the word stands between spaces or next to certain punctuation, then
// thins runs of spaces and line feeds. Decompression expands every glyph back.
// Every function here is pure: every byte string, empty or not, valid UTF-8 or
// not, is valid input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "glyph_codec_version.h"  // made by the build from package.json

namespace glyph_codec {

struct GlyphPair {
  std::string_view word;
  std::string_view glyph;
};

// Table order matters: it is the order compression visits the entries, and the
// later of two pairs that share a glyph is the word that glyph expands to.
inline constexpr std::array<GlyphPair, 22> GLYPH_TABLE = {{
    {"the", "\u27F2"},             // ⟲
    {"and", "\u2295"},             // ⊕
    {"for", "\u2192"},             // →
    {"with", "\u2295"},            // ⊕ (shared with "and")
    {"from", "\u2190"},            // ←
    {"that", "\u25CA"},            // ◊
    {"this", "\u21B9"},            // ↹
    {"have", "\u2713"},            // ✓
    {"been", "\u27F3"},            // ⟳
    {"will", "\u21D2"},            // ⇒
    {"function", "\u0192"},        // ƒ (two bytes in UTF-8)
    {"return", "\u21A9"},          // ↩
    {"async", "\u26A1"},           // ⚡
    {"await", "\u23F3"},           // ⏳
    {"import", "\u27F5"},          // ⟵
    {"export", "\u27F6"},          // ⟶
    {"const", "\u25CA"},           // ◊ (shared with "that")
    {"let", "\u21B9"},             // ↹ (shared with "this")
    {"interface", "\u2110"},       // ℐ
    {"implementation", "\u2111"},  // ℑ
    {"service", "\u268D"},         // ⚍
    {"database", "\u2681"},        // ⚁
}};

// Replaces table words in their five contexts (" w ", "w.", "w,", "w)", "(w"),
// visiting the entries in table order, then turns each pair of spaces into one
// and each three line feeds into two. The result is never longer than `text`.
std::string compress_text(std::string_view text);

// The entry points of the kernels: the encoding of input and output is in
// each name, and each returns the length of its result, which must be used.
//
// Writes the compressed form of `text` to `out`, which must have room for
// text.size() bytes, and returns the number of bytes written; the bytes of
// `out` past them are left unspecified. `out` may be text.data() itself:
// compression in place is safe.
[[nodiscard]] std::size_t compress_utf8(std::string_view text, char* out) noexcept;

// The same compression on UTF-16 code units (`out` may equal `text`), and from
// Latin-1 bytes to UTF-16. Each gives the UTF-16 form of what compress_text
// gives for the UTF-8 form of the same characters. Room for `length` units.
[[nodiscard]] std::size_t compress_utf16(const char16_t* text, std::size_t length, char16_t* out) noexcept;
[[nodiscard]] std::size_t compress_latin1_to_utf16(const unsigned char* text, std::size_t length,
                                                   char16_t* out) noexcept;

// Expands every glyph of the table into its word; every other byte is copied.
std::string decompress_text(std::string_view text);

// Exact byte length of decompress_text(text), without building it.
[[nodiscard]] std::size_t decompressed_length_utf8(std::string_view text) noexcept;

// The most bytes decompressed_length_utf8 gives for any text of `length`
// bytes (saturated at the largest size_t), for room made before measuring.
[[nodiscard]] std::size_t decompressed_length_bound_utf8(std::size_t length) noexcept;

// Writes the expanded form of `text` to `out`, which must have room for
// decompressed_length_utf8(text) bytes, and returns the number of bytes written.
[[nodiscard]] std::size_t decompress_utf8(std::string_view text, char* out) noexcept;

// The same expansion on UTF-16 code units. decompressed_length_utf16 gives the
// number of result units and tells whether each of them is below 0x100, in
// which case decompress_utf16_to_latin1 can write the result as Latin-1.
[[nodiscard]] std::size_t decompressed_length_utf16(const char16_t* text, std::size_t length,
                                                    bool* fits_latin1) noexcept;
[[nodiscard]] std::size_t decompress_utf16(const char16_t* text, std::size_t length, char16_t* out) noexcept;
[[nodiscard]] std::size_t decompress_utf16_to_latin1(const char16_t* text, std::size_t length,
                                                     unsigned char* out) noexcept;

// The most units one unit of input can become: the longest word.
inline constexpr std::size_t MAX_UNITS_PER_UNIT = [] {
  std::size_t most = 1;
  for (const GlyphPair& pair : GLYPH_TABLE) most = pair.word.size() > most ? pair.word.size() : most;
  return most;
}();

// Both in one pass, for a result made straight away: writes the expanded
// form as Latin-1 and returns its length, or returns NOT_LATIN1 as soon as a
// unit at or above 0x100 that is no glyph turns up (what was written then is
// of no use). `out` needs room for MAX_UNITS_PER_UNIT * length bytes.
inline constexpr std::size_t NOT_LATIN1 = ~std::size_t{0};
[[nodiscard]] std::size_t try_decompress_utf16_to_latin1(const char16_t* text, std::size_t length,
                                                         unsigned char* out) noexcept;

// Replaces every surrogate of `units` that is not part of a pair (a high one
// directly followed by a low one) by U+FFFD, in place, and tells whether there
// was one: what a JavaScript engine's UTF-8 form of a string does to them.
bool replace_lone_surrogates(char16_t* units, std::size_t length) noexcept;

// One token per BYTES_PER_TOKEN bytes, rounded up, clamped to 4294967295.
inline constexpr std::uint64_t BYTES_PER_TOKEN = 4;
std::uint32_t estimate_tokens(std::string_view text) noexcept;
std::uint32_t estimate_tokens_for_length(std::uint64_t byte_length) noexcept;

// 1 - compressed/uncompressed in bytes; 0.0 when `uncompressed` is empty.
double calculate_compression_ratio(std::string_view uncompressed,
                                   std::string_view compressed) noexcept;
double compression_ratio_for_lengths(std::uint64_t uncompressed_length,
                                     std::uint64_t compressed_length) noexcept;

struct CompressionInfo {
  std::string version;
  std::string backend;
  std::vector<std::string> capabilities;
};

inline constexpr std::string_view CODEC_VERSION = GLYPH_CODEC_VERSION_STRING;
inline constexpr std::array<std::string_view, 3> CODEC_CAPABILITIES = {
    "glyph_mapping", "whitespace_compression", "fast_processing"};

// The backend is the host's name for the build the codec is part of, which
// the build passes in from the facts the hosts share.
CompressionInfo get_compression_info();

}  // namespace glyph_codec
