// The byte module's input: Uint8Arrays read in place, refusals, and copies of
// shared memory.
#include "byte_input.h"

#include "block.h"

#include <cstring>
#include <string>
#include <utility>

#include "convert.h"
#include "host.h"

namespace glyph_node {
namespace {

// What a refused argument is, named without running any of the caller's code
// and without looking at its contents, so that refusing costs the same for
// any size.
std::string kind_of(napi_env env, napi_value value) noexcept {
  bool yes = false;
  if (!failed(host::is_typedarray(env, value, &yes)) && yes) {
    napi_typedarray_type type = napi_int8_array;
    std::size_t length = 0;
    if (!failed(host::get_typedarray_info(env, value, &type, &length, nullptr, nullptr, nullptr))) {
      return std::string(typed_array_name(type));
    }
  }
  if (!failed(host::is_dataview(env, value, &yes)) && yes) return "DataView";
  if (!failed(host::is_arraybuffer(env, value, &yes)) && yes) return "ArrayBuffer";
  napi_valuetype type = napi_undefined;
  if (failed(host::type_of(env, value, &type))) return "Unknown";
  return std::string(type_name(type));
}

}  // namespace

CallError not_bytes(napi_env env, napi_value value, std::string_view expected) noexcept {
  std::string message(glyph_facts::BYTES_REFUSAL_PREFIX);
  message.append(expected).append(glyph_facts::BYTES_REFUSAL_RECEIVED).append(kind_of(env, value));
  return CallError{CallStatus::InvalidArg, std::move(message)};
}

Result<std::optional<ByteView>> uint8_array_bytes(napi_env env, napi_value value) noexcept {
  bool is_typed = false;
  CallStatus s = host::is_typedarray(env, value, &is_typed);
  if (failed(s)) return CallError{s, {}};
  if (!is_typed) return std::optional<ByteView>();
  napi_typedarray_type type = napi_int8_array;
  std::size_t length = 0;
  void* data = nullptr;
  napi_value buffer = nullptr;
  s = host::get_typedarray_info(env, value, &type, &length, &data, &buffer, nullptr);
  if (failed(s)) return CallError{s, {}};
  if (type != napi_uint8_array) return std::optional<ByteView>();
  ByteView view;
  if (data != nullptr && length != 0) {
    // A SharedArrayBuffer is no ArrayBuffer to the host; anything it does not
    // call one is treated as shared.
    bool plain = false;
    s = host::is_arraybuffer(env, buffer, &plain);
    if (failed(s)) return CallError{s, {}};
    view = ByteView{static_cast<const char*>(data), length, !plain};
  }
  return std::optional<ByteView>(view);
}

Result<ByteView> bytes_from_js(napi_env env, napi_value value) noexcept {
  Result<std::optional<ByteView>> bytes = uint8_array_bytes(env, value);
  if (!bytes) return std::move(bytes.error());
  if (!bytes.value()) return not_bytes(env, value, BYTES);
  return *bytes.value();
}

// The kernels read their input more than once (decompression measures it
// before it writes, compression looks back at what it passed), so bytes that
// another thread may rewrite are first copied: each pass then sees the same
// bytes, and no write or read can go past what was measured.
ByteView settled_bytes(ByteView in, Block& owned) noexcept {
  if (!in.shared) return in;
  unsigned char* copy = thread_buffer(BufferUse::Argument, in.size, owned);
  std::memcpy(copy, in.data, in.size);
  return ByteView{reinterpret_cast<const char*>(copy), in.size};
}

}  // namespace glyph_node
