// glyph-codec: the Node-API calls the add-on makes, one thin wrapper each.
//
// Every call the module makes into the host goes through this header, so the
// host's status is always mapped the same way (status_from_host) and a
// test-only build can put a fault injector in front of the host (host.cc).
// Only Node-API version 1 functions are used; NAPI_VERSION=1 makes any later
// one a compile error.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>

#include "status.h"

namespace glyph_node {

inline CallStatus status_from_host(napi_status status) noexcept {
  return status_from_raw(static_cast<std::uint32_t>(status));
}

namespace host {

// Exports and properties.
CallStatus create_function(napi_env env, const char* name, std::size_t length,
                           napi_callback callback, void* data, napi_value* result) noexcept;
CallStatus set_named_property(napi_env env, napi_value object, const char* name,
                              napi_value value) noexcept;
CallStatus get_named_property(napi_env env, napi_value object, const char* name,
                              napi_value* result) noexcept;
CallStatus get_cb_info(napi_env env, napi_callback_info info, std::size_t* argc,
                       napi_value* argv, napi_value* this_arg, void** data) noexcept;

// Strings and numbers.
CallStatus get_value_string_utf8(napi_env env, napi_value value, char* buffer,
                                 std::size_t buffer_size, std::size_t* result) noexcept;
CallStatus create_string_utf8(napi_env env, const char* text, std::size_t length,
                              napi_value* result) noexcept;
CallStatus get_value_string_utf16(napi_env env, napi_value value, char16_t* buffer,
                                  std::size_t buffer_size, std::size_t* result) noexcept;
CallStatus create_string_utf16(napi_env env, const char16_t* text, std::size_t length,
                               napi_value* result) noexcept;
CallStatus create_string_latin1(napi_env env, const char* text, std::size_t length,
                                napi_value* result) noexcept;
CallStatus create_uint32(napi_env env, std::uint32_t value, napi_value* result) noexcept;
CallStatus create_double(napi_env env, double value, napi_value* result) noexcept;

// Objects and arrays.
CallStatus create_object(napi_env env, napi_value* result) noexcept;
CallStatus create_array_with_length(napi_env env, std::size_t length,
                                    napi_value* result) noexcept;
CallStatus set_element(napi_env env, napi_value array, std::uint32_t index,
                       napi_value value) noexcept;

// Describing a value that is not a string.
CallStatus type_of(napi_env env, napi_value value, napi_valuetype* result) noexcept;
CallStatus coerce_to_string(napi_env env, napi_value value, napi_value* result) noexcept;
CallStatus get_global(napi_env env, napi_value* result) noexcept;
CallStatus get_undefined(napi_env env, napi_value* result) noexcept;
CallStatus call_function(napi_env env, napi_value receiver, napi_value function,
                         std::size_t argc, const napi_value* argv, napi_value* result) noexcept;

// Exceptions.
CallStatus is_exception_pending(napi_env env, bool* result) noexcept;
CallStatus get_and_clear_last_exception(napi_env env, napi_value* result) noexcept;
CallStatus create_reference(napi_env env, napi_value value, std::uint32_t initial_count,
                            napi_ref* result) noexcept;
CallStatus get_reference_value(napi_env env, napi_ref ref, napi_value* result) noexcept;
CallStatus delete_reference(napi_env env, napi_ref ref) noexcept;
CallStatus is_error(napi_env env, napi_value value, bool* result) noexcept;
CallStatus create_error(napi_env env, napi_value code, napi_value message,
                        napi_value* result) noexcept;
CallStatus throw_value(napi_env env, napi_value error) noexcept;

}  // namespace host

#ifdef GLYPH_CODEC_FAULT_INJECTION
namespace fault {
// Test-only build: whether an allocation of `size` bytes is to fail.
bool allocation_refused(std::size_t size) noexcept;
}  // namespace fault
#endif

}  // namespace glyph_node
