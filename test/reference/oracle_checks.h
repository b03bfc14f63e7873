// Everything the fast codec must agree on with the literal one, for one input.
// Shared by the differential test and the fuzz target.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace literal {

// Empty when the fast codec passes every check on `text`, on every kernel
// path the CPU can run; otherwise a description of the first failure, naming
// the path and showing the bytes around the first difference.
//  - compress_text equals the literal compress, and is never longer;
//  - decompress_text (and decompressed_length_utf8, decompress_utf8) equal the
//    literal decompress, of the input and of the compressed text;
//  - decompress(compress(text)) == text where that is promised;
//  - compression in place, the UTF-16 and the Latin-1 entry points agree;
//  - with `order_seed`, the literal decompress also gives the same in
//    reversed order and in the shuffled order the seed picks.
std::string check_codec(std::string_view text, std::optional<std::uint64_t> order_seed);

// The decompression part of check_codec alone, for `text` itself:
// decompress_text, decompressed_length_utf8 and decompress_utf8 (into a buffer of
// exactly the announced size) against the literal decompress, and with
// `order_seed` the literal passes in reversed and in shuffled glyph order.
std::string check_decompression(std::string_view text, std::optional<std::uint64_t> order_seed);

// True when compression followed by decompression must give `text` back: it
// holds no glyph, no two spaces and no three line feeds in a row, and
// compression replaces none of "and", "that", "this" (whose glyphs expand to
// "with", "const", "let").
bool round_trip_promised(std::string_view text);

// C-style escaped form: printable ASCII as it is, everything else as \n, \t,
// \r, \0 or \xNN.
std::string escaped(std::string_view text);

// Two hex digits per byte, separated by spaces.
std::string hex(std::string_view text);

// For the fuzz targets: when `failure` is not empty, writes `what`, the
// input in hex and the failure to standard error and aborts.
void abort_on_failure(const char* what, std::string_view input, const std::string& failure);

}  // namespace literal
