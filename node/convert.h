// glyph-codec: value conversion between JavaScript and the codec: strings
// in and out, numbers, the result object, the rendering of a value that is
// not a string, and the capture of a value that caller code threw.
//
// Every operation here returns a value or a CallError (errors.h).
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "backend_facts.h"
#include "errors.h"
#include "block.h"

namespace glyph_node {

// A primitive JavaScript string as UTF-8 bytes; any other value is refused
// with a message that renders it ("Failed to convert JavaScript value
// `Number 42 ` to std::string").
Result<std::string> text_from_js(napi_env env, napi_value value) noexcept;

// The rendering of a value that is not a string, for the refusal message:
// "Number 42 ", "Boolean true ", "Object " plus its JSON, "function f(..) ",
// or the type name. May run caller code (toJSON, getters). A typed array of
// more than 1024 elements renders as its type and length alone
// ("Object Uint8Array of length 50000000"), at a cost that does not grow
// with it.
Result<std::string> describe_js_value(napi_env env, napi_value value) noexcept;

// Names of napi_typeof's types ("Number"; "Unknown" past External) and of
// typed array types ("Float64Array").
std::string_view type_name(napi_valuetype type) noexcept;
std::string_view typed_array_name(napi_typedarray_type type) noexcept;

Result<napi_value> text_to_js(napi_env env, std::string_view text) noexcept;

// The same string read as UTF-16 code units, which V8 hands over without
// transcoding. Refusals are text_from_js's, message for message. Lone
// surrogates are replaced by U+FFFD, as the UTF-8 reading replaces them, so
// both readings stand for the same characters (unless the caller asks to do
// that itself, with replace_lone_surrogates).
// A string longer than `max_length` units is not read: `units` stays null
// and `length` tells its length. A string that fits `room_units` units and
// its terminator is read into `room`, the caller's; else, with
// `in_thread_buffer`, into the thread's argument buffer (block.h) where it
// has room.
struct Utf16Read {
  std::size_t max_length = ~std::size_t{0};
  bool in_thread_buffer = false;
  bool replace_surrogates = true;
  char16_t* room = nullptr;
  std::size_t room_units = 0;
};

struct Utf16Text {
  char16_t* units = nullptr;
  std::size_t length = 0;
  bool replaced_surrogates = false;
  // Where the units are when not in the thread's buffer: past what a thread
  // keeps (a block kept from an earlier call where there is one), or where
  // the caller asked for memory of their own.
  Block owned;

  // Done with the units (before a result of the same size is made).
  void release() noexcept {
    owned.reset();
    units = nullptr;
  }
};
Result<Utf16Text> utf16_from_js(napi_env env, napi_value value, const Utf16Read& how = {}) noexcept;

// Whether every unit of a string of `length` units (as utf16_from_js told)
// is ASCII, which the engine tells fast: its UTF-8 length is its length.
// Refusals are text_from_js's.
Result<bool> is_ascii_text(napi_env env, napi_value value, std::size_t length) noexcept;

// Reads a string of `length` units as Latin-1 bytes into `out`, which has
// room for length + 1 (the host writes a terminator); `length` becomes the
// number of bytes read. Exact for strings of ASCII (is_ascii_text).
Result<void> latin1_from_js(napi_env env, napi_value value, unsigned char* out, std::size_t& length) noexcept;

// Strings made from UTF-16 units or from Latin-1 bytes (every unit below
// 0x100); they fail as text_to_js fails.
Result<napi_value> utf16_to_js(napi_env env, const char16_t* units, std::size_t length) noexcept;
Result<napi_value> latin1_to_js(napi_env env, const unsigned char* bytes,
                                std::size_t length) noexcept;

// The engine's limit on the length of a string, in UTF-16 units (V8's
// String::kMaxLength), and the failure that making a longer one meets,
// reported without first building a text that could never be handed over.
inline constexpr std::size_t MAX_STRING_UNITS =
    sizeof(void*) == 4 ? glyph_facts::MAX_STRING_UNITS_32 : glyph_facts::MAX_STRING_UNITS_64;
CallError text_too_long(std::size_t units) noexcept;

// text_to_js for texts of any length. The engine measures a UTF-8 text
// against its string limit in bytes, so a long text with many non-ASCII
// characters is refused although its characters would fit; past a quarter
// gigabyte the text is handed over as Latin-1 or UTF-16 instead.
Result<napi_value> long_text_to_js(napi_env env, std::string_view text) noexcept;
Result<napi_value> double_to_js(napi_env env, double value) noexcept;
Result<napi_value> uint32_to_js(napi_env env, std::uint32_t value) noexcept;

Result<napi_value> new_object(napi_env env) noexcept;
Result<void> set_property(napi_env env, napi_value object, std::string_view name,
                          napi_value value) noexcept;
Result<napi_value> new_array(napi_env env, std::uint32_t length) noexcept;
Result<void> set_element(napi_env env, napi_value array, std::uint32_t index,
                         napi_value value) noexcept;

// Captures a value thrown by caller code, already taken from the host, as a
// GenericFailure whose message is the value's string form. Only an object can
// be an Error worth rethrowing as it is, so only an object is held.
CallError error_from_exception(napi_env env, napi_value thrown) noexcept;

}  // namespace glyph_node
