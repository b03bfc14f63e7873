// The codec core as a WebAssembly module with no imports (a reactor: the host
// calls _initialize once, then these). The functions that
// lib/wasm-codec.mjs calls, on UTF-8 bytes in the module's own memory. Lengths
// that may pass 4 GiB travel as doubles (exact up to 2^53), since 32-bit
// size_t would wrap and a 64-bit integer would reach JavaScript as a BigInt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "backend_facts.h"
#include "glyph_codec.h"

#define WASM_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

// The descriptor as NUL-separated texts: version, backend, capabilities.
std::string info_text;

// Expanded sizes are summed in chunks of at most this many bytes, each cut
// before a UTF-8 lead byte so that no glyph is split, or this many UTF-16
// units: a chunk grows at most 14 / 3 times in bytes, 14 times in units
// (3.5 Gi), which 32-bit size_t holds.
constexpr std::size_t SIZE_CHUNK = std::size_t{1} << 28;

}  // namespace

// Allocation failure inside the codec has no caller to report to: trap, and
// the JavaScript side sees a RuntimeError. Allocations it asks for itself
// come through glyph_alloc, which answers 0 instead.
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) __builtin_trap();
  return p;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

WASM_EXPORT(glyph_alloc) void* glyph_alloc(std::size_t size) {
  return std::malloc(size == 0 ? 1 : size);
}

WASM_EXPORT(glyph_free) void glyph_free(void* p) { std::free(p); }

// Compresses `length` bytes at `text` in place; returns the new length.
WASM_EXPORT(glyph_compress) std::size_t glyph_compress(char* text, std::size_t length) {
  return glyph_codec::compress_utf8(std::string_view(text, length), text);
}

WASM_EXPORT(glyph_decompressed_size) double glyph_decompressed_size(const char* text,
                                                                    std::size_t length) {
  double total = 0;
  std::size_t start = 0;
  while (start < length) {
    std::size_t end = length - start > SIZE_CHUNK ? start + SIZE_CHUNK : length;
    while (end < length && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
    total += static_cast<double>(
        glyph_codec::decompressed_length_utf8(std::string_view(text + start, end - start)));
    start = end;
  }
  return total;
}

// Writes the expansion of `length` bytes at `text` to `out`, which has room
// for glyph_decompressed_size bytes; returns the number written.
WASM_EXPORT(glyph_decompress) std::size_t glyph_decompress(const char* text, std::size_t length,
                                                          char* out) {
  return glyph_codec::decompress_utf8(std::string_view(text, length), out);
}

// The same on UTF-16 units, for hosts that copy strings in and out as
// UTF-16 (Node.js's Buffers do it at memory speed, where UTF-8 text with
// glyphs decodes about twenty times slower): lone surrogates become U+FFFD
// first, as the UTF-8 form of a string has them. Compresses `length` units
// at `units` in place; returns the new number of units.
WASM_EXPORT(glyph_compress_utf16) std::size_t glyph_compress_utf16(char16_t* units, std::size_t length) {
  glyph_codec::replace_lone_surrogates(units, length);
  return glyph_codec::compress_utf16(units, length, units);
}

// Replaces lone surrogates in place, then gives the number of units of the
// expansion times four, plus 1 when every unit of it is below 0x100 and 2
// when a surrogate was replaced (exact as a double: the expansion of a text
// the module can hold has fewer than 2^51 units). Summed in chunks of
// SIZE_CHUNK units, as the UTF-8 sizes are: a glyph is one unit, so any cut
// is one.
WASM_EXPORT(glyph_decompressed_size_utf16) double glyph_decompressed_size_utf16(char16_t* units,
                                                                              std::size_t length) {
  const bool replaced = glyph_codec::replace_lone_surrogates(units, length);
  bool all_latin1 = true;
  double total = 0;
  for (std::size_t start = 0; start < length;) {
    const std::size_t n = length - start > SIZE_CHUNK ? SIZE_CHUNK : length - start;
    bool fits_latin1 = false;
    total += static_cast<double>(glyph_codec::decompressed_length_utf16(units + start, n, &fits_latin1));
    all_latin1 = all_latin1 && fits_latin1;
    start += n;
  }
  return total * 4 + (all_latin1 ? 1 : 0) + (replaced ? 2 : 0);
}

// Writes the expansion of `length` units to `out` (room for the units that
// glyph_decompressed_size_utf16 gave), as UTF-16 or, when every unit of it
// is below 0x100, as Latin-1 bytes; returns the number written.
WASM_EXPORT(glyph_decompress_utf16) std::size_t glyph_decompress_utf16(const char16_t* units,
                                                                      std::size_t length, char16_t* out) {
  return glyph_codec::decompress_utf16(units, length, out);
}
WASM_EXPORT(glyph_decompress_utf16_to_latin1) std::size_t glyph_decompress_utf16_to_latin1(
    const char16_t* units, std::size_t length, unsigned char* out) {
  return glyph_codec::decompress_utf16_to_latin1(units, length, out);
}

// Measures and expands in one pass, for short texts: writes the expansion of
// `length` units to `out` as Latin-1 (room for glyph_max_units_per_unit()
// bytes a unit) and returns its length, or returns NOT_LATIN1 (0xFFFFFFFF
// here) as soon as a unit of it would not fit. A lone surrogate is no
// Latin-1, so none can be in a result given.
WASM_EXPORT(glyph_try_decompress_utf16_to_latin1) std::size_t glyph_try_decompress_utf16_to_latin1(
    const char16_t* units, std::size_t length, unsigned char* out) {
  return glyph_codec::try_decompress_utf16_to_latin1(units, length, out);
}
WASM_EXPORT(glyph_max_units_per_unit) std::size_t glyph_max_units_per_unit() {
  return glyph_codec::MAX_UNITS_PER_UNIT;
}

WASM_EXPORT(glyph_estimate_tokens) std::uint32_t glyph_estimate_tokens(double byte_length) {
  return glyph_codec::estimate_tokens_for_length(static_cast<std::uint64_t>(byte_length));
}

WASM_EXPORT(glyph_compression_ratio) double glyph_compression_ratio(double uncompressed,
                                                                    double compressed) {
  return glyph_codec::compression_ratio_for_lengths(static_cast<std::uint64_t>(uncompressed),
                                                    static_cast<std::uint64_t>(compressed));
}

// Address of the table's glyphs, one after another (UTF-8); their total
// length is written to the word at `length_out`. The JavaScript side passes
// texts without any of them straight through decompression.
WASM_EXPORT(glyph_glyphs) const char* glyph_glyphs(std::size_t* length_out) {
  static const std::string glyphs = [] {
    std::string all;
    for (const glyph_codec::GlyphPair& pair : glyph_codec::GLYPH_TABLE) all.append(pair.glyph);
    return all;
  }();
  *length_out = glyphs.size();
  return glyphs.data();
}

// Address of the descriptor texts; their total length is written to the
// word at `length_out`.
WASM_EXPORT(glyph_info) const char* glyph_info(std::size_t* length_out) {
  if (info_text.empty()) {
    const glyph_codec::CompressionInfo info = glyph_codec::get_compression_info();
    info_text.append(info.version).push_back('\0');
    info_text.append(info.backend).push_back('\0');
    for (const std::string& c : info.capabilities) info_text.append(c).push_back('\0');
  }
  *length_out = info_text.size();
  return info_text.data();
}

// Address of lib/backend-facts.json as this module was built from it (the
// refusal texts, the limits, the export names); its length is written to the
// word at `length_out`.
WASM_EXPORT(glyph_facts) const char* glyph_facts_table(std::size_t* length_out) {
  *length_out = glyph_facts::TABLE_JSON.size();
  return glyph_facts::TABLE_JSON.data();
}
