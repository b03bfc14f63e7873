// libFuzzer target for the string paths that the add-on takes besides UTF-8:
// compression of UTF-16 units (in place, as the add-on does it, and into a
// buffer of its own), of Latin-1 bytes into UTF-16, and of UTF-8 in place;
// the UTF-16 length and Latin-1 check of decompression, and decompression to
// UTF-16 and to Latin-1. Every one must give the UTF-16 (or Latin-1) form of
// what the UTF-8 path gives for the UTF-8 form of the same characters, and
// that must be what the literal passes give. Output buffers have exactly the
// room announced, so one unit too many is an overflow.
//
// Every check runs on each kernel path the CPU can run. The fuzz bytes are
// read twice: as UTF-16 units (see units_of_bytes; lone
// surrogates included, which the add-on replaces by U+FFFD before the codec
// sees them) and as Latin-1 bytes, and checked on every kernel path this CPU
// can take.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "glyph_codec.h"
#include "kernel_paths.h"
#include "literal_codec.h"
#include "oracle_checks.h"
#include "utf.h"

namespace {

std::string_view input;
glyph_codec::KernelPath path;

void expect(bool ok, const char* what) {
  if (!ok)
    literal::abort_on_failure("glyph codec string path disagrees", input,
                              std::string(what) + " on the " +
                                  std::string(glyph_codec::kernel_path_name(path)) + " kernel path");
}

// Fuzz bytes as UTF-16 units. Well-formed UTF-8 gives its characters; a
// three-byte sequence for a surrogate (ED A0..BF xx, as in WTF-8) gives that
// surrogate unit, so pairs and lone halves both occur; any other byte b gives
// the unit b (a Latin-1 character).
std::u16string units_of_bytes(std::string_view bytes) {
  std::u16string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto d = utf::decode_at(bytes, i, /*surrogates=*/true);
    if (!d) {
      out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i++]));
      continue;
    }
    utf::append_utf16(out, d->code_point);
    i += d->length;
  }
  return out;
}

// The units as the add-on hands them to the codec: lone surrogates as U+FFFD.
std::u16string without_lone_surrogates(std::u16string_view units) {
  std::u16string out(units);
  glyph_codec::replace_lone_surrogates(out.data(), out.size());
  return out;
}

// The same, unit by unit: the model of the codec's vector scans.
std::u16string lone_surrogates_replaced(std::u16string_view units) {
  std::u16string out(units);
  for (std::size_t k = 0; k < out.size(); ++k) {
    const bool high = out[k] >= 0xD800 && out[k] < 0xDC00;
    if (high && k + 1 < out.size() && out[k + 1] >= 0xDC00 && out[k + 1] < 0xE000) {
      ++k;
    } else if (high || (out[k] >= 0xDC00 && out[k] < 0xE000)) {
      out[k] = 0xFFFD;
    }
  }
  return out;
}

// UTF-16 form of a codec result, which is well-formed UTF-8 for such input.
std::u16string units_of_result(const std::string& utf8) {
  auto units = utf::utf16_of(utf8);
  expect(units.has_value(), "a result that is not well-formed UTF-8");
  return units ? *units : std::u16string();
}

// The fuzz bytes as UTF-16 units, what the add-on hands the codec of them,
// the UTF-8 path's view of that, and what the literal passes give for it:
// worked out once, then checked on every kernel path.
struct Utf16Case {
  std::u16string raw;
  std::u16string units;
  std::string utf8;
  std::string compressed;
  std::string expanded;
};

void check_utf16(const Utf16Case& c) {
  const std::u16string& raw = c.raw;
  const std::u16string& units = c.units;
  const std::string& utf8 = c.utf8;
  const std::size_t n = units.size();

  expect(without_lone_surrogates(raw) == units, "replace_lone_surrogates");
  const std::string compressed = glyph_codec::compress_text(utf8);
  expect(compressed == c.compressed, "compress_text against the literal passes");
  const std::u16string want_compressed = units_of_result(compressed);

  // In place, as the add-on compresses.
  std::unique_ptr<char16_t[]> buffer(new char16_t[n ? n : 1]);
  if (n) std::memcpy(buffer.get(), units.data(), n * sizeof(char16_t));
  std::size_t length = glyph_codec::compress_utf16(buffer.get(), n, buffer.get());
  expect(std::u16string_view(buffer.get(), length) == want_compressed, "compress_utf16 in place");
  // Into a buffer of its own, from the units with their lone surrogates: the
  // codec never joins or splits a surrogate pair.
  std::unique_ptr<char16_t[]> out(new char16_t[n ? n : 1]);
  length = glyph_codec::compress_utf16(raw.data(), n, out.get());
  expect(without_lone_surrogates(std::u16string_view(out.get(), length)) == want_compressed,
         "compress_utf16 of units with lone surrogates");

  const std::string expanded = glyph_codec::decompress_text(utf8);
  expect(expanded == c.expanded, "decompress_text against the literal passes");
  const std::u16string want_expanded = units_of_result(expanded);
  bool narrow = false;
  const std::size_t expanded_length = glyph_codec::decompressed_length_utf16(units.data(), n, &narrow);
  expect(expanded_length == want_expanded.size(), "decompressed_length_utf16");
  bool all_narrow = true;
  for (char16_t u : want_expanded) all_narrow = all_narrow && u < 0x100;
  expect(narrow == all_narrow, "decompressed_length_utf16 fits_latin1");
  std::unique_ptr<char16_t[]> wide(new char16_t[expanded_length ? expanded_length : 1]);
  length = glyph_codec::decompress_utf16(units.data(), n, wide.get());
  expect(std::u16string_view(wide.get(), length) == want_expanded, "decompress_utf16");
  if (narrow) {
    std::unique_ptr<unsigned char[]> latin1(new unsigned char[expanded_length ? expanded_length : 1]);
    length = glyph_codec::decompress_utf16_to_latin1(units.data(), n, latin1.get());
    expect(length == expanded_length, "decompress_utf16_to_latin1 length");
    for (std::size_t i = 0; i < length; ++i)
      expect(latin1[i] == want_expanded[i], "decompress_utf16_to_latin1");
  }
  // In one pass, into exactly the room it asks for.
  const std::size_t room = glyph_codec::MAX_UNITS_PER_UNIT * n;
  std::unique_ptr<unsigned char[]> tried(new unsigned char[room ? room : 1]);
  length = glyph_codec::try_decompress_utf16_to_latin1(units.data(), n, tried.get());
  expect((length == glyph_codec::NOT_LATIN1) != narrow, "try_decompress_utf16_to_latin1 fits_latin1");
  if (narrow) {
    expect(length == expanded_length, "try_decompress_utf16_to_latin1 length");
    for (std::size_t i = 0; i < length; ++i)
      expect(tried[i] == want_expanded[i], "try_decompress_utf16_to_latin1");
  }
  // Decompression of the raw units leaves lone surrogates where they were.
  std::size_t raw_length = glyph_codec::decompressed_length_utf16(raw.data(), n, &narrow);
  expect(raw_length == expanded_length, "decompressed_length_utf16 with lone surrogates");
  std::unique_ptr<char16_t[]> raw_wide(new char16_t[raw_length ? raw_length : 1]);
  raw_length = glyph_codec::decompress_utf16(raw.data(), n, raw_wide.get());
  expect(without_lone_surrogates(std::u16string_view(raw_wide.get(), raw_length)) == want_expanded,
         "decompress_utf16 with lone surrogates");
}

void check_latin1(std::string_view bytes) {
  const std::string utf8 = utf::utf8_of_latin1(bytes);
  const std::u16string want = units_of_result(glyph_codec::compress_text(utf8));
  const std::size_t n = bytes.size();
  std::unique_ptr<char16_t[]> out(new char16_t[n ? n : 1]);
  const std::size_t length = glyph_codec::compress_latin1_to_utf16(
      reinterpret_cast<const unsigned char*>(bytes.data()), n, out.get());
  expect(std::u16string_view(out.get(), length) == want, "compress_latin1_to_utf16");
}

void check_utf8_in_place(std::string_view bytes) {
  // The add-on compresses huge texts in place in their UTF-8 buffer.
  const std::size_t n = bytes.size();
  std::unique_ptr<char[]> buffer(new char[n ? n : 1]);
  if (n) std::memcpy(buffer.get(), bytes.data(), n);
  const std::size_t length = glyph_codec::compress_utf8(std::string_view(buffer.get(), n), buffer.get());
  expect(std::string_view(buffer.get(), length) == glyph_codec::compress_text(bytes),
         "compress_utf8 in place");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input = std::string_view(reinterpret_cast<const char*>(data), size);
  Utf16Case c;
  c.raw = units_of_bytes(input);
  c.units = lone_surrogates_replaced(c.raw);
  c.utf8 = utf::utf8_of_utf16(c.units);
  c.compressed = literal::compress(c.utf8);
  c.expanded = literal::decompress(c.utf8);
  for (const glyph_codec::KernelPath p : kernel_paths::runnable()) {
    path = p;
    glyph_codec::force_kernel_path(p);
    check_utf16(c);
    check_latin1(input);
    check_utf8_in_place(input);
  }
  glyph_codec::force_kernel_path(glyph_codec::detected_kernel_path());
  return 0;
}
