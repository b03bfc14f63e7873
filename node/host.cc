// Thin wrappers of the Node-API calls the add-on makes.
//
// Host refusals cannot be provoked from JavaScript, so the test-only build
// (GLYPH_CODEC_FAULT_INJECTION) routes every wrapper through a fault injector
// configured at load from the environment:
//   GLYPH_CODEC_FAULT="napi_create_function:3:9"  the 3rd call of
//       napi_create_function in the process returns status 9 without reaching
//       the host; several items may be given, separated by commas;
//   GLYPH_CODEC_FAULT="operator_new:1000000"  every allocation of at least
//       that many bytes fails (as if memory were exhausted);
//   GLYPH_CODEC_FAULT_TRACE=1  each host call is written to standard error
//       with its number and status.
// Every call not refused is forwarded. The shipped add-on has none of this.
#include "host.h"

#ifdef GLYPH_CODEC_FAULT_INJECTION
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#endif

namespace glyph_node {

// The host's statuses that the module knows keep their numbers.
static_assert(static_cast<std::uint32_t>(napi_no_external_buffers_allowed) == LAST_HOST_STATUS);

#ifdef GLYPH_CODEC_FAULT_INJECTION
namespace fault {
namespace {

enum Call : unsigned {
  CREATE_FUNCTION,
  SET_NAMED_PROPERTY,
  GET_NAMED_PROPERTY,
  GET_CB_INFO,
  GET_VALUE_STRING_UTF8,
  CREATE_STRING_UTF8,
  CREATE_UINT32,
  CREATE_DOUBLE,
  CREATE_OBJECT,
  CREATE_ARRAY_WITH_LENGTH,
  SET_ELEMENT,
  TYPEOF,
  COERCE_TO_STRING,
  GET_GLOBAL,
  GET_UNDEFINED,
  CALL_FUNCTION,
  IS_EXCEPTION_PENDING,
  GET_AND_CLEAR_LAST_EXCEPTION,
  CREATE_REFERENCE,
  GET_REFERENCE_VALUE,
  DELETE_REFERENCE,
  IS_ERROR,
  CREATE_ERROR,
  THROW,
  GET_VALUE_STRING_UTF16,
  CREATE_STRING_UTF16,
  CREATE_STRING_LATIN1,
  CALL_COUNT
};

constexpr std::string_view CALL_NAMES[CALL_COUNT] = {
    "napi_create_function",         "napi_set_named_property",
    "napi_get_named_property",      "napi_get_cb_info",
    "napi_get_value_string_utf8",   "napi_create_string_utf8",
    "napi_create_uint32",           "napi_create_double",
    "napi_create_object",           "napi_create_array_with_length",
    "napi_set_element",             "napi_typeof",
    "napi_coerce_to_string",        "napi_get_global",
    "napi_get_undefined",           "napi_call_function",
    "napi_is_exception_pending",    "napi_get_and_clear_last_exception",
    "napi_create_reference",        "napi_get_reference_value",
    "napi_delete_reference",        "napi_is_error",
    "napi_create_error",            "napi_throw",
    "napi_get_value_string_utf16",  "napi_create_string_utf16",
    "napi_create_string_latin1",
};

struct Fault {
  unsigned call;
  std::uint64_t nth;
  std::uint32_t status;
};

constexpr std::size_t MAX_FAULTS = 32;

// Constant-initialised, so the counters are valid before the plan is read.
struct Plan {
  Fault faults[MAX_FAULTS];
  std::size_t fault_count;
  std::size_t refuse_allocations_from;  // 0: none refused
  bool trace;
  std::atomic<std::uint64_t> calls[CALL_COUNT];
};
Plan plan{};

[[noreturn]] void bad_plan(std::string_view item) noexcept {
  std::fprintf(stderr,
               "glyph-codec fault injector: cannot read GLYPH_CODEC_FAULT item \"%.*s\" "
               "(expected napi_<name>:<call number from 1>:<status> or operator_new:<bytes>)\n",
               static_cast<int>(item.size()), item.data());
  std::abort();
}

template <typename Int>
Int parse_number(std::string_view digits, std::string_view item) noexcept {
  Int value{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) bad_plan(item);
  return value;
}

void read_plan() noexcept {
  const char* trace = std::getenv("GLYPH_CODEC_FAULT_TRACE");
  plan.trace = trace != nullptr && trace[0] != '\0' && trace[0] != '0';
  const char* text = std::getenv("GLYPH_CODEC_FAULT");
  if (text == nullptr) return;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty()) continue;
    const std::size_t first = item.find(':');
    if (item.substr(0, first) == "operator_new" && first != std::string_view::npos) {
      plan.refuse_allocations_from = parse_number<std::size_t>(item.substr(first + 1), item);
      if (plan.refuse_allocations_from == 0) bad_plan(item);
      continue;
    }
    const std::size_t second = first == std::string_view::npos ? first : item.find(':', first + 1);
    if (second == std::string_view::npos || plan.fault_count == MAX_FAULTS) bad_plan(item);
    const std::string_view name = item.substr(0, first);
    unsigned call = CALL_COUNT;
    for (unsigned i = 0; i < CALL_COUNT; ++i) {
      if (CALL_NAMES[i] == name) call = i;
    }
    if (call == CALL_COUNT) bad_plan(item);
    const auto nth = parse_number<std::uint64_t>(item.substr(first + 1, second - first - 1), item);
    const auto status = parse_number<std::uint32_t>(item.substr(second + 1), item);
    if (nth == 0) bad_plan(item);
    plan.faults[plan.fault_count++] = Fault{call, nth, status};
  }
}

// Read once at load, before the host can call the module entry.
const bool plan_read = (read_plan(), true);

std::uint64_t next_call(Call call) noexcept {
  return plan.calls[call].fetch_add(1, std::memory_order_relaxed) + 1;
}

// The status to return instead of calling the host, if call number n is refused.
std::optional<std::uint32_t> injected_status(Call call, std::uint64_t n) noexcept {
  for (std::size_t i = 0; i < plan.fault_count; ++i) {
    if (plan.faults[i].call == call && plan.faults[i].nth == n) return plan.faults[i].status;
  }
  return std::nullopt;
}

void trace(Call call, std::uint64_t n, std::uint32_t status, bool injected) noexcept {
  if (!plan.trace) return;
  std::fprintf(stderr, "host %.*s #%llu -> %u%s\n", static_cast<int>(CALL_NAMES[call].size()),
               CALL_NAMES[call].data(), static_cast<unsigned long long>(n), status,
               injected ? " (injected)" : "");
}

}  // namespace

bool allocation_refused(std::size_t size) noexcept {
  return plan.refuse_allocations_from != 0 && size >= plan.refuse_allocations_from;
}

}  // namespace fault

#define HOST_CALL(call, expression)                                                 \
  do {                                                                              \
    const std::uint64_t n = fault::next_call(fault::call);                          \
    const auto injected = fault::injected_status(fault::call, n);                   \
    const std::uint32_t raw =                                                       \
        injected ? *injected : static_cast<std::uint32_t>(expression);              \
    fault::trace(fault::call, n, raw, injected.has_value());                        \
    return status_from_raw(raw);                                                    \
  } while (false)
#else
#define HOST_CALL(call, expression) return status_from_host(expression)
#endif

namespace host {

CallStatus create_function(napi_env env, const char* name, std::size_t length,
                           napi_callback callback, void* data, napi_value* result) noexcept {
  HOST_CALL(CREATE_FUNCTION, napi_create_function(env, name, length, callback, data, result));
}

CallStatus set_named_property(napi_env env, napi_value object, const char* name,
                              napi_value value) noexcept {
  HOST_CALL(SET_NAMED_PROPERTY, napi_set_named_property(env, object, name, value));
}

CallStatus get_named_property(napi_env env, napi_value object, const char* name,
                              napi_value* result) noexcept {
  HOST_CALL(GET_NAMED_PROPERTY, napi_get_named_property(env, object, name, result));
}

CallStatus get_cb_info(napi_env env, napi_callback_info info, std::size_t* argc,
                       napi_value* argv, napi_value* this_arg, void** data) noexcept {
  HOST_CALL(GET_CB_INFO, napi_get_cb_info(env, info, argc, argv, this_arg, data));
}

CallStatus get_value_string_utf8(napi_env env, napi_value value, char* buffer,
                                 std::size_t buffer_size, std::size_t* result) noexcept {
  HOST_CALL(GET_VALUE_STRING_UTF8,
            napi_get_value_string_utf8(env, value, buffer, buffer_size, result));
}

CallStatus create_string_utf8(napi_env env, const char* text, std::size_t length,
                              napi_value* result) noexcept {
  HOST_CALL(CREATE_STRING_UTF8, napi_create_string_utf8(env, text, length, result));
}

CallStatus get_value_string_utf16(napi_env env, napi_value value, char16_t* buffer,
                                  std::size_t buffer_size, std::size_t* result) noexcept {
  HOST_CALL(GET_VALUE_STRING_UTF16, napi_get_value_string_utf16(env, value, buffer, buffer_size, result));
}

CallStatus create_string_utf16(napi_env env, const char16_t* text, std::size_t length,
                               napi_value* result) noexcept {
  HOST_CALL(CREATE_STRING_UTF16, napi_create_string_utf16(env, text, length, result));
}

CallStatus create_string_latin1(napi_env env, const char* text, std::size_t length,
                                napi_value* result) noexcept {
  HOST_CALL(CREATE_STRING_LATIN1, napi_create_string_latin1(env, text, length, result));
}

CallStatus create_uint32(napi_env env, std::uint32_t value, napi_value* result) noexcept {
  HOST_CALL(CREATE_UINT32, napi_create_uint32(env, value, result));
}

CallStatus create_double(napi_env env, double value, napi_value* result) noexcept {
  HOST_CALL(CREATE_DOUBLE, napi_create_double(env, value, result));
}

CallStatus create_object(napi_env env, napi_value* result) noexcept {
  HOST_CALL(CREATE_OBJECT, napi_create_object(env, result));
}

CallStatus create_array_with_length(napi_env env, std::size_t length,
                                    napi_value* result) noexcept {
  HOST_CALL(CREATE_ARRAY_WITH_LENGTH, napi_create_array_with_length(env, length, result));
}

CallStatus set_element(napi_env env, napi_value array, std::uint32_t index,
                       napi_value value) noexcept {
  HOST_CALL(SET_ELEMENT, napi_set_element(env, array, index, value));
}

CallStatus type_of(napi_env env, napi_value value, napi_valuetype* result) noexcept {
  HOST_CALL(TYPEOF, napi_typeof(env, value, result));
}

CallStatus coerce_to_string(napi_env env, napi_value value, napi_value* result) noexcept {
  HOST_CALL(COERCE_TO_STRING, napi_coerce_to_string(env, value, result));
}

CallStatus get_global(napi_env env, napi_value* result) noexcept {
  HOST_CALL(GET_GLOBAL, napi_get_global(env, result));
}

CallStatus get_undefined(napi_env env, napi_value* result) noexcept {
  HOST_CALL(GET_UNDEFINED, napi_get_undefined(env, result));
}

CallStatus call_function(napi_env env, napi_value receiver, napi_value function,
                         std::size_t argc, const napi_value* argv, napi_value* result) noexcept {
  HOST_CALL(CALL_FUNCTION, napi_call_function(env, receiver, function, argc, argv, result));
}

CallStatus is_exception_pending(napi_env env, bool* result) noexcept {
  HOST_CALL(IS_EXCEPTION_PENDING, napi_is_exception_pending(env, result));
}

CallStatus get_and_clear_last_exception(napi_env env, napi_value* result) noexcept {
  HOST_CALL(GET_AND_CLEAR_LAST_EXCEPTION, napi_get_and_clear_last_exception(env, result));
}

CallStatus create_reference(napi_env env, napi_value value, std::uint32_t initial_count,
                            napi_ref* result) noexcept {
  HOST_CALL(CREATE_REFERENCE, napi_create_reference(env, value, initial_count, result));
}

CallStatus get_reference_value(napi_env env, napi_ref ref, napi_value* result) noexcept {
  HOST_CALL(GET_REFERENCE_VALUE, napi_get_reference_value(env, ref, result));
}

CallStatus delete_reference(napi_env env, napi_ref ref) noexcept {
  HOST_CALL(DELETE_REFERENCE, napi_delete_reference(env, ref));
}

CallStatus is_error(napi_env env, napi_value value, bool* result) noexcept {
  HOST_CALL(IS_ERROR, napi_is_error(env, value, result));
}

CallStatus create_error(napi_env env, napi_value code, napi_value message,
                        napi_value* result) noexcept {
  HOST_CALL(CREATE_ERROR, napi_create_error(env, code, message, result));
}

CallStatus throw_value(napi_env env, napi_value error) noexcept {
  HOST_CALL(THROW, napi_throw(env, error));
}

}  // namespace host
}  // namespace glyph_node
