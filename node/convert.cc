#include "convert.h"

#include <array>
#include <initializer_list>
#include <optional>

#include "backend_facts.h"
#include "host.h"
#include "transcode.h"

namespace glyph_node {
namespace {

// The refusal texts, the type names and the rendering limit come from the
// table that the WebAssembly backend's JavaScript reads too.
constexpr std::string_view NATIVE_TEXT_PHRASE = glyph_facts::TEXT_REFUSAL_SUFFIX;
constexpr std::string_view TEXT_TO_JS_FAILED = glyph_facts::TEXT_TO_JS_FAILED;
// The two messages that name native number types (no WebAssembly
// counterpart: its numbers never fail to convert).
constexpr std::string_view DOUBLE_TO_JS_FAILED = "Failed to convert double to a JavaScript number";
constexpr std::string_view UINT32_TO_JS_FAILED = "Failed to convert uint32_t to a JavaScript number";

// The codes that the WebAssembly backend gives its refusals are the names of
// these statuses.
constexpr std::string_view host_status_name(CallStatus s) noexcept {
  return HOST_STATUS_NAMES[static_cast<std::size_t>(s)];
}
static_assert(host_status_name(CallStatus::StringExpected) == glyph_facts::CODE_STRING_EXPECTED &&
                  host_status_name(CallStatus::GenericFailure) == glyph_facts::CODE_GENERIC_FAILURE &&
                  host_status_name(CallStatus::InvalidArg) == glyph_facts::CODE_INVALID_ARG,
              "the status names differ from lib/backend-facts.json");

std::string concat(std::initializer_list<std::string_view> parts) noexcept {
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string_view p : parts) out.append(p);
  return out;
}

// Typed arrays with more elements than this are not rendered element by
// element: JSON.stringify of a large Buffer costs time and memory that grow
// with it, and may fail with no `code` at all.
constexpr std::size_t MAX_RENDERED_ELEMENTS = glyph_facts::RENDERED_ELEMENTS_MAX;

// Which host call of a string read failed: the length query or the copy.
enum class ReadStep { Length, Copy };

struct ReadFailure {
  CallStatus status;
  ReadStep step;
};

// Reads a JavaScript string into `out`: one length query, one allocation of
// length + 1 bytes (the terminator the host writes lands in std::string's own
// terminator slot), one copy by the host. The bytes are taken as the host
// encoded them; embedded NULs stay.
std::optional<ReadFailure> read_string(napi_env env, napi_value value, std::string& out) noexcept {
  std::size_t length = 0;
  CallStatus s = host::get_value_string_utf8(env, value, nullptr, 0, &length);
  if (failed(s)) return ReadFailure{s, ReadStep::Length};
  out.resize(length);
  std::size_t written = 0;
  s = host::get_value_string_utf8(env, value, out.data(), length + 1, &written);
  if (failed(s)) {
    out = std::string();
    return ReadFailure{s, ReadStep::Copy};
  }
  out.resize(written < length ? written : length);
  return std::nullopt;
}

// A string produced while rendering (a coerced number, JSON text, a function
// name): read it and check that it is UTF-8. Host failures carry the host's
// status and no message.
Result<std::string> read_rendered_text(napi_env env, napi_value value) noexcept {
  std::string text;
  if (const auto failure = read_string(env, value, text)) return CallError{failure->status, {}};
  if (const auto bad = first_invalid_utf8(text)) {
    return CallError{CallStatus::InvalidArg,
                     concat({"Failed to read utf8 string, malformed UTF-8 at byte offset ",
                             std::to_string(*bad), " of ", std::to_string(text.size())})};
  }
  return text;
}

// Caller code that rendering ran (toJSON, a getter) threw: capture that value.
CallError capture_thrown(napi_env env) noexcept {
  return error_from_exception(env, take_pending_exception(env));
}

Result<std::string> describe_object(napi_env env, napi_value value) noexcept {
  bool typed = false;
  if (!failed(host::is_typedarray(env, value, &typed)) && typed) {
    napi_typedarray_type type = napi_int8_array;
    std::size_t length = 0;
    if (!failed(host::get_typedarray_info(env, value, &type, &length, nullptr, nullptr, nullptr)) &&
        length > MAX_RENDERED_ELEMENTS) {
      return concat({"Object ", typed_array_name(type), " of length ", std::to_string(length)});
    }
  }
  napi_value global = nullptr;
  CallStatus s = host::get_global(env, &global);
  if (failed(s)) return CallError{s, "Get global object from Env failed"};
  napi_value json = nullptr;
  s = host::get_named_property(env, global, "JSON", &json);
  if (failed(s)) return CallError{s, "get_named_property_unchecked error"};
  napi_value stringify = nullptr;
  s = host::get_named_property(env, json, "stringify", &stringify);
  if (failed(s)) return CallError{s, "get_named_property_unchecked error"};
  napi_value receiver = nullptr;
  if (failed(host::get_undefined(env, &receiver))) {
    return CallError{CallStatus::GenericFailure, "Get raw this failed"};
  }
  napi_value json_text = nullptr;
  s = host::call_function(env, receiver, stringify, 1, &value, &json_text);
  if (s == CallStatus::PendingException) return capture_thrown(env);
  if (failed(s)) return CallError{s, {}};
  // Not checked for being a string: JSON.stringify's `undefined` (a toJSON
  // that returns nothing) fails the read with StringExpected.
  Result<std::string> text = read_rendered_text(env, json_text);
  if (!text) return std::move(text.error());
  return concat({"Object ", text.value()});
}

Result<std::string> describe_function(napi_env env, napi_value value) noexcept {
  napi_value name = nullptr;
  const CallStatus s = host::get_named_property(env, value, "name", &name);
  if (failed(s)) {
    // A throwing "name" getter: Node reports GenericFailure, not
    // PendingException, so look at the exception itself.
    if (s == CallStatus::PendingException || exception_pending(env)) return capture_thrown(env);
    return CallError{s, {}};
  }
  Result<std::string> text = read_rendered_text(env, name);
  if (!text) return std::move(text.error());
  const std::string_view shown = text.value().empty() ? std::string_view("anonymous") : text.value();
  return concat({"function ", shown, "(..) "});
}

// The refusal of a value that could not be read as a string: the rendering
// of the value, or the failure met while rendering it.
CallError refusal(napi_env env, napi_value value, ReadFailure failure) noexcept {
  const std::string_view prefix = failure.step == ReadStep::Length
                                      ? glyph_facts::TEXT_REFUSAL_VALUE_PREFIX
                                      : glyph_facts::TEXT_REFUSAL_COPY_PREFIX;
  Result<std::string> rendering = describe_js_value(env, value);
  if (!rendering) return std::move(rendering.error());
  return CallError{failure.status, concat({prefix, rendering.value(), NATIVE_TEXT_PHRASE})};
}

}  // namespace

Result<std::string> text_from_js(napi_env env, napi_value value) noexcept {
  std::string text;
  const auto failure = read_string(env, value, text);
  if (!failure) return text;
  return refusal(env, value, *failure);
}

Result<Utf16Text> utf16_from_js(napi_env env, napi_value value, const Utf16Read& how) noexcept {
  Utf16Text text;
  CallStatus s = host::get_value_string_utf16(env, value, nullptr, 0, &text.length);
  if (failed(s)) return refusal(env, value, ReadFailure{s, ReadStep::Length});
  if (text.length > how.max_length) return text;
  // Uninitialised: the host writes every unit and the terminator.
  const std::size_t bytes = (text.length + 1) * sizeof(char16_t);
  unsigned char* buffer = nullptr;
  if (text.length < how.room_units) {
    buffer = reinterpret_cast<unsigned char*>(how.room);
  } else if (how.in_thread_buffer) {
    buffer = thread_buffer(BufferUse::Argument, bytes, text.owned);
  } else {
    text.owned = Block::must(bytes);
    buffer = text.owned.bytes();
  }
  // Blocks and the thread's buffers are aligned for any type.
  text.units = reinterpret_cast<char16_t*>(buffer);
  std::size_t written = 0;
  s = host::get_value_string_utf16(env, value, text.units, text.length + 1, &written);
  if (failed(s)) {
    text.release();
    return refusal(env, value, ReadFailure{s, ReadStep::Copy});
  }
  if (written < text.length) text.length = written;
  if (how.replace_surrogates) text.replaced_surrogates = replace_lone_surrogates(text.units, text.length);
  return text;
}

Result<bool> is_ascii_text(napi_env env, napi_value value, std::size_t length) noexcept {
  std::size_t bytes = 0;
  const CallStatus s = host::get_value_string_utf8(env, value, nullptr, 0, &bytes);
  if (failed(s)) return refusal(env, value, ReadFailure{s, ReadStep::Length});
  return bytes == length;
}

Result<void> latin1_from_js(napi_env env, napi_value value, unsigned char* out, std::size_t& length) noexcept {
  std::size_t written = 0;
  const CallStatus s = host::get_value_string_latin1(env, value, reinterpret_cast<char*>(out), length + 1, &written);
  if (failed(s)) return refusal(env, value, ReadFailure{s, ReadStep::Copy});
  if (written < length) length = written;
  return {};
}

std::string_view type_name(napi_valuetype type) noexcept {
  const auto code = static_cast<std::size_t>(type);
  return code < glyph_facts::TYPE_NAMES.size() ? glyph_facts::TYPE_NAMES[code]
                                               : glyph_facts::UNKNOWN_TYPE_NAME;
}

std::string_view typed_array_name(napi_typedarray_type type) noexcept {
  const auto code = static_cast<std::size_t>(type);
  return code < glyph_facts::TYPED_ARRAY_NAMES.size() ? glyph_facts::TYPED_ARRAY_NAMES[code]
                                                     : std::string_view("TypedArray");
}

Result<std::string> describe_js_value(napi_env env, napi_value value) noexcept {
  napi_valuetype type = napi_undefined;
  CallStatus s = host::type_of(env, value, &type);
  if (failed(s)) return CallError{s, {}};
  switch (type) {
    case napi_boolean:
    case napi_number: {
      napi_value shown = nullptr;
      s = host::coerce_to_string(env, value, &shown);
      if (failed(s)) return CallError{s, {}};
      Result<std::string> text = read_rendered_text(env, shown);
      if (!text) return std::move(text.error());
      return concat({type_name(type), " ", text.value(), " "});
    }
    case napi_object:
      return describe_object(env, value);
    case napi_function:
      return describe_function(env, value);
    default:
      return std::string(type_name(type));
  }
}

Result<napi_value> text_to_js(napi_env env, std::string_view text) noexcept {
  napi_value result = nullptr;
  const char* bytes = text.data() != nullptr ? text.data() : "";
  const CallStatus s = host::create_string_utf8(env, bytes, text.size(), &result);
  if (failed(s)) return CallError{s, std::string(TEXT_TO_JS_FAILED)};
  return result;
}

Result<napi_value> utf16_to_js(napi_env env, const char16_t* units, std::size_t length) noexcept {
  static constexpr char16_t EMPTY[1] = {0};
  napi_value result = nullptr;
  const CallStatus s = host::create_string_utf16(env, units ? units : EMPTY, length, &result);
  if (failed(s)) return CallError{s, std::string(TEXT_TO_JS_FAILED)};
  return result;
}

Result<napi_value> latin1_to_js(napi_env env, const unsigned char* bytes,
                                std::size_t length) noexcept {
  napi_value result = nullptr;
  const char* text = bytes ? reinterpret_cast<const char*>(bytes) : "";
  const CallStatus s = host::create_string_latin1(env, text, length, &result);
  if (failed(s)) return CallError{s, std::string(TEXT_TO_JS_FAILED)};
  return result;
}

CallError text_too_long(std::size_t units) noexcept {
  // What the host answers: lengths past INT_MAX are refused as arguments,
  // shorter ones by the engine.
  const CallStatus s = units > 2147483647u ? CallStatus::InvalidArg : CallStatus::GenericFailure;
  return CallError{s, std::string(TEXT_TO_JS_FAILED)};
}

Result<napi_value> long_text_to_js(napi_env env, std::string_view text) noexcept {
  if (text.size() <= (std::size_t{1} << 28)) return text_to_js(env, text);
  const Utf16Measure measure = measure_utf8(text);
  const std::size_t units = measure.units;
  if (measure.latin1) {
    std::unique_ptr<unsigned char[]> out(new unsigned char[units ? units : 1]);
    utf8_to_latin1(text, out.get());
    return latin1_to_js(env, out.get(), units);
  }
  std::unique_ptr<char16_t[]> out(new char16_t[units ? units : 1]);
  utf8_to_utf16(text, out.get());
  return utf16_to_js(env, out.get(), units);
}

Result<napi_value> double_to_js(napi_env env, double value) noexcept {
  napi_value result = nullptr;
  const CallStatus s = host::create_double(env, value, &result);
  if (failed(s)) return CallError{s, std::string(DOUBLE_TO_JS_FAILED)};
  return result;
}

Result<napi_value> uint32_to_js(napi_env env, std::uint32_t value) noexcept {
  napi_value result = nullptr;
  const CallStatus s = host::create_uint32(env, value, &result);
  if (failed(s)) return CallError{s, std::string(UINT32_TO_JS_FAILED)};
  return result;
}

Result<napi_value> new_object(napi_env env) noexcept {
  napi_value result = nullptr;
  const CallStatus s = host::create_object(env, &result);
  if (failed(s)) return CallError{s, {}};
  return result;
}

Result<void> set_property(napi_env env, napi_value object, std::string_view name,
                          napi_value value) noexcept {
  const std::string key(name);  // the host takes a NUL-terminated name
  const CallStatus s = host::set_named_property(env, object, key.c_str(), value);
  if (failed(s)) return CallError{s, concat({"Failed to set property with field `", name, "`"})};
  return {};
}

Result<napi_value> new_array(napi_env env, std::uint32_t length) noexcept {
  napi_value result = nullptr;
  const CallStatus s = host::create_array_with_length(env, length, &result);
  if (failed(s)) return CallError{s, "Failed to create napi Array"};
  return result;
}

Result<void> set_element(napi_env env, napi_value array, std::uint32_t index,
                         napi_value value) noexcept {
  const CallStatus s = host::set_element(env, array, index, value);
  if (failed(s)) {
    return CallError{s, concat({"Failed to set element with index `", std::to_string(index), "`"})};
  }
  return {};
}

CallError error_from_exception(napi_env env, napi_value thrown) noexcept {
  // Node refuses references to primitives for modules below Node-API 10, and
  // a primitive is never an Error to rethrow as it is: keep only its message.
  napi_valuetype type = napi_object;
  const bool can_be_error = failed(host::type_of(env, thrown, &type)) ||
                            type == napi_object || type == napi_function;
  std::optional<napi_ref> held;
  if (can_be_error) {
    napi_ref ref = nullptr;
    const CallStatus s = host::create_reference(env, thrown, 1, &ref);
    if (failed(s)) return CallError{s, "Create Error reference failed"};
    held = ref;
  }

  std::string message;
  napi_value shown = nullptr;
  if (failed(host::coerce_to_string(env, thrown, &shown))) {
    // A Symbol (or a throwing toString) throws again here; that second
    // exception must not stay pending. The message stays empty.
    if (exception_pending(env)) take_pending_exception(env);
  } else if (Result<std::string> text = read_rendered_text(env, shown)) {
    message = std::move(text.value());
  }
  return CallError{CallStatus::GenericFailure, std::move(message), held};
}

}  // namespace glyph_node

