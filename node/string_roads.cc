// The string roads of compressText and decompressText.
#include "string_roads.h"

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "block.h"
#include "convert.h"
#include "glyph_codec.h"
#include "transcode.h"

namespace glyph_node {
namespace {

// compressText and decompressText read their argument as UTF-16 and make
// their result from UTF-16 or Latin-1: V8 hands those over and takes them
// back with a copy, where UTF-8 costs a transcoding each way. The characters,
// and so every result and error, are the same as by UTF-8 (utf16_from_js
// replaces lone surrogates as the UTF-8 reading does).
//
// Arguments and results go through the thread's kept buffers (block.h): a
// fresh buffer costs its allocation at 64 B and its page faults at 64 MB.
// Strings past what those keep get blocks of their own, kept for the next
// calls up to a bound. Every result is a copy the engine makes: the five
// functions hand it no memory of theirs, which would take a finalizer.
//
// compressText reads any argument of up to this many units as UTF-16, whose
// block the blocks kept can serve (the same memory as the road past it for
// an ASCII text of this size). Past it, an ASCII argument is read as Latin-1,
// half the bytes, into the upper half of its result's own room.
constexpr std::size_t LARGE_ROAD_UNITS = std::size_t{16} << 20;

// compressText arguments above this many units take the UTF-8 road instead:
// compression in place in one byte buffer needs about half the memory of a
// UTF-16 result and its copy.
constexpr std::size_t LARGE_TEXT_UNITS = std::size_t{1} << 27;

// decompressText reads every argument as UTF-16 where there is address space
// to spare: its UTF-16 copy costs about what the UTF-8 road's copy and
// transcodings cost in memory, without four passes over the text. A 32-bit
// process keeps to the UTF-8 road past LARGE_TEXT_UNITS, whose copy is half
// the size.
constexpr std::size_t DECOMPRESS_READ_UNITS = sizeof(void*) >= 8 ? ~std::size_t{0} : LARGE_TEXT_UNITS;

// Up to this many units, decompression measures and expands in one pass, into
// room for the longest result (MAX_UNITS_PER_UNIT per unit, in the thread's
// kept buffer, of which only what the result covers is touched); above, into
// room reserved for it, a piece at a time. Where a unit does not fit
// Latin-1, a first pass measures and the result gets exactly its room.
constexpr std::size_t ONE_PASS_UNITS = std::size_t{1} << 20;

// Arguments of up to this many units are read into room on the call's own
// stack rather than into the thread's kept buffer, and decompressText makes
// their one-pass results there too: at 64 B, finding the thread's buffers is
// a cost of its own.
constexpr std::size_t SMALL_UNITS = 256;

constexpr Utf16Read COMPRESS_READ{LARGE_ROAD_UNITS, true, true};
constexpr Utf16Read DECOMPRESS_READ{DECOMPRESS_READ_UNITS, true, false};

// Past LARGE_TEXT_UNITS.
Result<napi_value> compress_long_text(napi_env env, napi_value arg) noexcept {
  Result<std::string> bytes = text_from_js(env, arg);
  if (!bytes) return std::move(bytes.error());
  std::string& b = bytes.value();
  b.resize(glyph_codec::compress_utf8(b, b.data()));
  return long_text_to_js(env, b);
}

// Whether compressing a text cut between the bytes x and y, one part after
// the other, gives what compressing it whole gives (lib/cuts.js gives the
// reasons): x and y are no neighbours in any pattern of the passes. For
// ASCII, where no byte continues a character.
constexpr bool is_compress_cut(unsigned char x, unsigned char y) noexcept {
  const auto lower = [](unsigned char b) { return b >= 'a' && b <= 'z'; };
  if (lower(x)) return !lower(y) && y != ' ' && y != '.' && y != ',' && y != ')';
  if (x == ' ') return y != ' ' && !lower(y);
  if (x == '(') return !lower(y);
  if (x == '\n') return y != '\n';
  return true;
}

// Pieces of an ASCII argument compressed at a time: small enough to stay in
// the core's cache when one must be copied out first.
constexpr std::size_t ASCII_PIECE = std::size_t{256} << 10;

// An ASCII argument of `units` bytes (the usual large text) read as Latin-1,
// half the bytes of UTF-16, into the upper half of its result's own UTF-16
// room, and compressed from there a piece at a time, each cut where a cut
// changes nothing. A piece's result is written below what is still to be
// read (it is never longer than the piece), so argument and result share one
// block, and pages the result does not cover are given back.
Result<napi_value> compress_ascii(napi_env env, napi_value arg, std::size_t units) noexcept {
  Block block = Block::must(2 * units + 1);
  unsigned char* const in = block.bytes() + units;
  if (Result<void> read = latin1_from_js(env, arg, in, units); !read) return std::move(read.error());
  auto* const out = reinterpret_cast<char16_t*>(block.get());
  Block owned;
  std::size_t i = 0;
  std::size_t o = 0;  // never past i
  while (i < units) {
    std::size_t end = units - i <= ASCII_PIECE ? units : i + ASCII_PIECE;
    if (end < units) {
      std::size_t cut = end;
      while (cut > i + 1 && !is_compress_cut(in[cut - 1], in[cut])) --cut;
      if (cut == i + 1) {
        // None in the piece: it grows to the next cut.
        for (cut = end; cut < units && !is_compress_cut(in[cut - 1], in[cut]);) ++cut;
      }
      end = cut;
    }
    const std::size_t length = end - i;
    const unsigned char* piece = in + i;
    // The result takes up to `length` units from unit o, bytes 2o to
    // 2(o + length), which is at most 2 * end, below units + end where the
    // argument still to be read starts. Where it reaches the piece itself,
    // the piece is copied out first.
    if (2 * (o + length) > units + i) {
      unsigned char* copy = thread_buffer(BufferUse::Argument, length, owned);
      std::memcpy(copy, piece, length);
      piece = copy;
    }
    o += glyph_codec::compress_latin1_to_utf16(piece, length, out + o);
    i = end;
  }
  return utf16_to_js(env, out, o);
}

// Past LARGE_ROAD_UNITS: an ASCII argument as above, any other compressed in
// place as UTF-16.
Result<napi_value> compress_large_text(napi_env env, napi_value arg, std::size_t units) noexcept {
  if (units > LARGE_TEXT_UNITS) return compress_long_text(env, arg);
  Result<bool> ascii = is_ascii_text(env, arg, units);
  if (!ascii) return std::move(ascii.error());
  if (ascii.value()) return compress_ascii(env, arg, units);
  Result<Utf16Text> text = utf16_from_js(env, arg, Utf16Read{~std::size_t{0}, false, true});
  if (!text) return std::move(text.error());
  Utf16Text& t = text.value();
  const std::size_t length = glyph_codec::compress_utf16(t.units, t.length, t.units);
  return utf16_to_js(env, t.units, length);
}

}  // namespace

Result<napi_value> compress_string(napi_env env, napi_value arg) noexcept {
  alignas(64) char16_t small[SMALL_UNITS + 1];
  Utf16Read how = COMPRESS_READ;
  how.room = small;
  how.room_units = SMALL_UNITS + 1;
  Result<Utf16Text> text = utf16_from_js(env, arg, how);
  if (!text) return std::move(text.error());
  Utf16Text& t = text.value();
  if (!t.units) return compress_large_text(env, arg, t.length);
  // Never longer than its input, so compressed in place.
  const std::size_t length = glyph_codec::compress_utf16(t.units, t.length, t.units);
  return utf16_to_js(env, t.units, length);
}

namespace {

// The four ways decompressText makes its result, each named for the text it
// serves; decompress_string picks one.

// Past DECOMPRESS_READ_UNITS the argument crosses as UTF-8 and the result
// goes back the same way.
Result<napi_value> decompress_long_text(napi_env env, napi_value arg, const Utf16Text& t) noexcept {
  Result<std::string> bytes = text_from_js(env, arg);
  if (!bytes) return std::move(bytes.error());
  // Each glyph adds at least its word's length less one byte in units,
  // so this many units at the least: refuse before building a result
  // that no string could hold.
  const std::string& b = bytes.value();
  const std::size_t at_least = t.length + (glyph_codec::decompressed_length_utf8(b) - b.size());
  if (at_least > MAX_STRING_UNITS) return text_too_long(at_least);
  return long_text_to_js(env, glyph_codec::decompress_text(b));
}

// Up to ONE_PASS_UNITS: measure and expand in one pass, into room for the
// longest result, as long as every unit fits Latin-1. No value (and nothing
// thrown) when a unit does not: the caller goes on with the measured ways.
using SmallResult = unsigned char[glyph_codec::MAX_UNITS_PER_UNIT * SMALL_UNITS];

std::optional<Result<napi_value>> decompress_in_one_pass(napi_env env, napi_value arg, const Utf16Text& t,
                                                         SmallResult& small, Block& owned) noexcept {
  // A Latin-1 result holds no surrogate, so none needed replacing. Far
  // below the string limit.
  unsigned char* out = t.length <= SMALL_UNITS
                           ? small
                           : thread_buffer(BufferUse::Result, glyph_codec::MAX_UNITS_PER_UNIT * t.length, owned);
  const std::size_t length = glyph_codec::try_decompress_utf16_to_latin1(t.units, t.length, out);
  if (length == glyph_codec::NOT_LATIN1) return std::nullopt;
  // No glyph: the result is the argument itself.
  if (length == t.length) return Result<napi_value>(arg);
  return latin1_to_js(env, out, length);
}

// Past ONE_PASS_UNITS: one pass as well, into room reserved for the
// longest result of which only what the result covers takes memory, a piece
// at a time so that a result past the string limit is given up on (and
// refused by the measured way) before it has taken more than that. No value
// where a unit does not fit Latin-1 or no such room is given.
constexpr std::size_t ONE_PASS_PIECE = std::size_t{1} << 20;

std::optional<Result<napi_value>> decompress_large_in_one_pass(napi_env env, napi_value arg,
                                                               const Utf16Text& t) noexcept {
  Block room = Block::reserve(glyph_codec::MAX_UNITS_PER_UNIT * t.length);
  if (!room) return std::nullopt;
  std::size_t length = 0;
  for (std::size_t at = 0; at < t.length; at += ONE_PASS_PIECE) {
    const std::size_t piece = t.length - at < ONE_PASS_PIECE ? t.length - at : ONE_PASS_PIECE;
    // Each unit on its own: any cut is a cut (a surrogate is no Latin-1).
    const std::size_t n = glyph_codec::try_decompress_utf16_to_latin1(t.units + at, piece, room.bytes() + length);
    room.written(length + n);
    if (n == glyph_codec::NOT_LATIN1) return std::nullopt;
    length += n;
    if (length > MAX_STRING_UNITS) return std::nullopt;
  }
  if (length == t.length) return Result<napi_value>(arg);
  return latin1_to_js(env, room.bytes(), length);
}

// A first pass measures; the result gets exactly its room, as Latin-1 where
// every unit of it fits, else as UTF-16.
Result<napi_value> decompress_measured(napi_env env, napi_value arg, Utf16Text& t, Block& owned) noexcept {
  t.replaced_surrogates = replace_lone_surrogates(t.units, t.length);
  bool narrow = false;
  const std::size_t length = glyph_codec::decompressed_length_utf16(t.units, t.length, &narrow);
  if (length > MAX_STRING_UNITS) return text_too_long(length);
  // No glyph and nothing replaced: the result is the argument itself.
  if (length == t.length && !t.replaced_surrogates) return arg;
  const std::size_t bytes = narrow ? length : length * sizeof(char16_t);
  if (narrow) {
    unsigned char* out = thread_buffer(BufferUse::Result, length, owned);
    glyph_codec::decompress_utf16_to_latin1(t.units, t.length, out);
    t.release();
    return latin1_to_js(env, out, length);
  }
  auto* out = reinterpret_cast<char16_t*>(thread_buffer(BufferUse::Result, bytes, owned));
  glyph_codec::decompress_utf16(t.units, t.length, out);
  t.release();
  return utf16_to_js(env, out, length);
}

}  // namespace

Result<napi_value> decompress_string(napi_env env, napi_value arg) noexcept {
  alignas(64) char16_t small[SMALL_UNITS + 1];
  alignas(64) SmallResult small_result;
  Utf16Read how = DECOMPRESS_READ;
  how.room = small;
  how.room_units = SMALL_UNITS + 1;
  Result<Utf16Text> text = utf16_from_js(env, arg, how);
  if (!text) return std::move(text.error());
  Utf16Text& t = text.value();
  if (!t.units) return decompress_long_text(env, arg, t);
  Block owned;
  if (t.length <= ONE_PASS_UNITS) {
    if (std::optional<Result<napi_value>> done = decompress_in_one_pass(env, arg, t, small_result, owned)) {
      return std::move(*done);
    }
  } else {
    if (std::optional<Result<napi_value>> done = decompress_large_in_one_pass(env, arg, t)) return std::move(*done);
  }
  return decompress_measured(env, arg, t, owned);
}

}  // namespace glyph_node
