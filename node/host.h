// glyph-codec: the Node-API calls the add-ons make, one thin wrapper each.
//
// Every call into the host goes through these wrappers, so the host's status
// is always mapped the same way (status_from_host) and a test-only build can
// put a fault injector in front of the host (host.cc). The list below is the
// only place a call is written: it gives the wrappers' declarations, their
// definitions and the injector's names. Only Node-API version 1 functions are
// used; NAPI_VERSION=1 makes any later one a compile error. Each binary
// imports only the host functions its own code calls.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>

#include "status.h"

namespace glyph_node {

inline CallStatus status_from_host(napi_status status) noexcept {
  return status_from_raw(static_cast<std::uint32_t>(status));
}

// X(wrapper, host function, (parameters), (arguments)).
#define GLYPH_NODE_HOST_CALLS(X) \
  X(create_function, napi_create_function, \
    (napi_env env, const char* name, std::size_t length, napi_callback callback, void* data, napi_value* result), \
    (env, name, length, callback, data, result)) \
  X(set_named_property, napi_set_named_property, \
    (napi_env env, napi_value object, const char* name, napi_value value), \
    (env, object, name, value)) \
  X(get_named_property, napi_get_named_property, \
    (napi_env env, napi_value object, const char* name, napi_value* result), \
    (env, object, name, result)) \
  X(get_cb_info, napi_get_cb_info, \
    (napi_env env, napi_callback_info info, std::size_t* argc, napi_value* argv, napi_value* this_arg, void** data), \
    (env, info, argc, argv, this_arg, data)) \
  X(get_value_string_utf8, napi_get_value_string_utf8, \
    (napi_env env, napi_value value, char* buffer, std::size_t buffer_size, std::size_t* result), \
    (env, value, buffer, buffer_size, result)) \
  X(create_string_utf8, napi_create_string_utf8, \
    (napi_env env, const char* text, std::size_t length, napi_value* result), \
    (env, text, length, result)) \
  X(get_value_string_utf16, napi_get_value_string_utf16, \
    (napi_env env, napi_value value, char16_t* buffer, std::size_t buffer_size, std::size_t* result), \
    (env, value, buffer, buffer_size, result)) \
  X(get_value_string_latin1, napi_get_value_string_latin1, \
    (napi_env env, napi_value value, char* buffer, std::size_t buffer_size, std::size_t* result), \
    (env, value, buffer, buffer_size, result)) \
  X(create_string_utf16, napi_create_string_utf16, \
    (napi_env env, const char16_t* text, std::size_t length, napi_value* result), \
    (env, text, length, result)) \
  X(create_string_latin1, napi_create_string_latin1, \
    (napi_env env, const char* text, std::size_t length, napi_value* result), \
    (env, text, length, result)) \
  X(create_uint32, napi_create_uint32, \
    (napi_env env, std::uint32_t value, napi_value* result), \
    (env, value, result)) \
  X(create_double, napi_create_double, \
    (napi_env env, double value, napi_value* result), \
    (env, value, result)) \
  X(create_object, napi_create_object, \
    (napi_env env, napi_value* result), \
    (env, result)) \
  X(create_array_with_length, napi_create_array_with_length, \
    (napi_env env, std::size_t length, napi_value* result), \
    (env, length, result)) \
  X(set_element, napi_set_element, \
    (napi_env env, napi_value array, std::uint32_t index, napi_value value), \
    (env, array, index, value)) \
  X(type_of, napi_typeof, \
    (napi_env env, napi_value value, napi_valuetype* result), \
    (env, value, result)) \
  X(coerce_to_string, napi_coerce_to_string, \
    (napi_env env, napi_value value, napi_value* result), \
    (env, value, result)) \
  X(get_global, napi_get_global, \
    (napi_env env, napi_value* result), \
    (env, result)) \
  X(get_undefined, napi_get_undefined, \
    (napi_env env, napi_value* result), \
    (env, result)) \
  X(call_function, napi_call_function, \
    (napi_env env, napi_value receiver, napi_value function, std::size_t argc, const napi_value* argv, napi_value* result), \
    (env, receiver, function, argc, argv, result)) \
  X(is_exception_pending, napi_is_exception_pending, \
    (napi_env env, bool* result), \
    (env, result)) \
  X(get_and_clear_last_exception, napi_get_and_clear_last_exception, \
    (napi_env env, napi_value* result), \
    (env, result)) \
  X(create_reference, napi_create_reference, \
    (napi_env env, napi_value value, std::uint32_t initial_count, napi_ref* result), \
    (env, value, initial_count, result)) \
  X(get_reference_value, napi_get_reference_value, \
    (napi_env env, napi_ref ref, napi_value* result), \
    (env, ref, result)) \
  X(delete_reference, napi_delete_reference, \
    (napi_env env, napi_ref ref), \
    (env, ref)) \
  X(is_error, napi_is_error, \
    (napi_env env, napi_value value, bool* result), \
    (env, value, result)) \
  X(create_error, napi_create_error, \
    (napi_env env, napi_value code, napi_value message, napi_value* result), \
    (env, code, message, result)) \
  X(throw_value, napi_throw, \
    (napi_env env, napi_value error), \
    (env, error)) \
  X(is_typedarray, napi_is_typedarray, \
    (napi_env env, napi_value value, bool* result), \
    (env, value, result)) \
  X(get_typedarray_info, napi_get_typedarray_info, \
    (napi_env env, napi_value value, napi_typedarray_type* type, std::size_t* length, void** data, napi_value* arraybuffer, std::size_t* byte_offset), \
    (env, value, type, length, data, arraybuffer, byte_offset)) \
  X(is_dataview, napi_is_dataview, \
    (napi_env env, napi_value value, bool* result), \
    (env, value, result)) \
  X(is_arraybuffer, napi_is_arraybuffer, \
    (napi_env env, napi_value value, bool* result), \
    (env, value, result)) \
  X(create_buffer, napi_create_buffer, \
    (napi_env env, std::size_t length, void** data, napi_value* result), \
    (env, length, data, result)) \
  X(create_buffer_copy, napi_create_buffer_copy, \
    (napi_env env, std::size_t length, const void* data, void** result_data, napi_value* result), \
    (env, length, data, result_data, result)) \
  X(adjust_external_memory, napi_adjust_external_memory, \
    (napi_env env, std::int64_t change, std::int64_t* result), \
    (env, change, result)) \
  X(create_external_buffer, napi_create_external_buffer, \
    (napi_env env, std::size_t length, void* data, napi_finalize finalize, void* hint, napi_value* result), \
    (env, length, data, finalize, hint, result)) \
  X(create_async_work, napi_create_async_work, \
    (napi_env env, napi_value resource, napi_value resource_name, napi_async_execute_callback execute, napi_async_complete_callback complete, void* data, napi_async_work* result), \
    (env, resource, resource_name, execute, complete, data, result)) \
  X(queue_async_work, napi_queue_async_work, \
    (napi_env env, napi_async_work work), \
    (env, work)) \
  X(delete_async_work, napi_delete_async_work, \
    (napi_env env, napi_async_work work), \
    (env, work)) \
  X(cancel_async_work, napi_cancel_async_work, \
    (napi_env env, napi_async_work work), \
    (env, work)) \
  X(get_value_double, napi_get_value_double, \
    (napi_env env, napi_value value, double* result), \
    (env, value, result)) \
  X(get_value_bool, napi_get_value_bool, \
    (napi_env env, napi_value value, bool* result), \
    (env, value, result)) \
  X(create_range_error, napi_create_range_error, \
    (napi_env env, napi_value code, napi_value message, napi_value* result), \
    (env, code, message, result))

namespace host {

#ifdef GLYPH_CODEC_FAULT_INJECTION
// Defined in host.cc, behind the fault injector.
#define GLYPH_NODE_DECLARE_HOST_CALL(name, napi, params, args) CallStatus name params noexcept;
#else
// Inline: a wrapper that no code of an add-on calls is never emitted, so the
// add-on does not import its host function (PE import tables keep every
// import an object file names, whatever the linker drops).
#define GLYPH_NODE_DECLARE_HOST_CALL(name, napi, params, args) \
  inline CallStatus name params noexcept { return status_from_host(napi args); }
#endif
GLYPH_NODE_HOST_CALLS(GLYPH_NODE_DECLARE_HOST_CALL)
#undef GLYPH_NODE_DECLARE_HOST_CALL

}  // namespace host

#ifdef GLYPH_CODEC_FAULT_INJECTION
namespace fault {
// Test-only build: whether an allocation of `size` bytes is to fail.
bool allocation_refused(std::size_t size) noexcept;
}  // namespace fault
#endif

}  // namespace glyph_node
