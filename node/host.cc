// The fault injector of the test-only builds; the shipped add-ons' wrappers
// are inline in host.h and call the host directly.
//
// Host refusals cannot be provoked from JavaScript, so the test-only build
// (GLYPH_CODEC_FAULT_INJECTION) routes every wrapper through a fault injector
// configured at load from the environment:
//   GLYPH_CODEC_FAULT="napi_create_function:3:9"  the 3rd call of
//       napi_create_function in the process returns status 9 without reaching
//       the host; several items may be given, separated by commas;
//   GLYPH_CODEC_FAULT="operator_new:1000000"  every allocation of at least
//       that many bytes fails (as if memory were exhausted);
//   GLYPH_CODEC_FAULT="buffer_limit:1000"  Buffers of more than that many
//       bytes are refused as the host refuses those past
//       buffer.constants.MAX_LENGTH: a pending RangeError with code
//       ERR_BUFFER_TOO_LARGE, and for an external buffer its finalizer run
//       at once, since the host has taken the memory by then;
//   GLYPH_CODEC_FAULT_TRACE=1  each host call is written to standard error
//       with its number and status.
// A refused napi_create_external_buffer with status 9 runs the finalizer
// too, as the host does on every failure after it has taken the memory.
// Every call not refused is forwarded. The shipped add-ons have none of this.
#include "host.h"

#ifdef GLYPH_CODEC_FAULT_INJECTION
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <tuple>
#endif

namespace glyph_node {

// The host's statuses that the module knows keep their numbers.
static_assert(static_cast<std::uint32_t>(napi_no_external_buffers_allowed) == LAST_HOST_STATUS);

#ifdef GLYPH_CODEC_FAULT_INJECTION
namespace fault {
namespace {

#define GLYPH_NODE_CALL_ENUMERATOR(name, napi, params, args) napi,
enum Call : unsigned { GLYPH_NODE_HOST_CALLS(GLYPH_NODE_CALL_ENUMERATOR) CALL_COUNT };
#undef GLYPH_NODE_CALL_ENUMERATOR

#define GLYPH_NODE_CALL_NAME(name, napi, params, args) #napi,
constexpr std::string_view CALL_NAMES[CALL_COUNT] = {GLYPH_NODE_HOST_CALLS(GLYPH_NODE_CALL_NAME)};
#undef GLYPH_NODE_CALL_NAME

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
  std::size_t buffer_limit;             // 0: the host's own
  bool trace;
  std::atomic<std::uint64_t> calls[CALL_COUNT];
};
Plan plan{};

[[noreturn]] void bad_plan(std::string_view item) noexcept {
  std::fprintf(stderr,
               "glyph-codec fault injector: cannot read GLYPH_CODEC_FAULT item \"%.*s\" "
               "(expected napi_<name>:<call number from 1>:<status>, operator_new:<bytes> or buffer_limit:<bytes>)\n",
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
    if (item.substr(0, first) == "buffer_limit" && first != std::string_view::npos) {
      plan.buffer_limit = parse_number<std::size_t>(item.substr(first + 1), item);
      if (plan.buffer_limit == 0) bad_plan(item);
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

namespace {

// The host's answer to a Buffer past its limit: nothing made, a RangeError
// pending. Returns false, touching nothing, when `length` is within it.
bool past_buffer_limit(napi_env env, std::size_t length, napi_status* status) noexcept {
  if (plan.buffer_limit == 0 || length <= plan.buffer_limit) return false;
  bool pending = false;
  if (::napi_is_exception_pending(env, &pending) != napi_ok || pending) {
    *status = napi_pending_exception;
    return true;
  }
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value error = nullptr;
  static constexpr std::string_view CODE = "ERR_BUFFER_TOO_LARGE";
  static constexpr std::string_view TEXT = "Cannot create a Buffer larger than the limit";
  if (::napi_create_string_utf8(env, CODE.data(), CODE.size(), &code) == napi_ok &&
      ::napi_create_string_utf8(env, TEXT.data(), TEXT.size(), &message) == napi_ok &&
      ::napi_create_range_error(env, code, message, &error) == napi_ok) {
    ::napi_throw(env, error);
  }
  *status = napi_generic_failure;
  return true;
}

// What the host does besides failing, for the refusals that need it: an
// external buffer refused with status 9 has its finalizer run, as the host
// runs it on every failure after it has taken the memory.
struct Refusal {
  std::uint32_t status;
  template <typename... Args>
  void after(Args...) const noexcept {}
  void after(napi_env env, std::size_t, void* data, napi_finalize finalize, void* hint,
             napi_value*) const noexcept {
    if (status == static_cast<std::uint32_t>(::napi_generic_failure)) finalize(env, data, hint);
  }
};

// The host function of `C`, with the injected Buffer limit in front of the
// calls that make Buffers.
template <Call C, typename Host>
struct ToHost {
  Host host;
  template <typename... Args>
  napi_status operator()(Args... args) const noexcept {
    if constexpr (C == napi_create_buffer || C == napi_create_buffer_copy ||
                  C == napi_create_external_buffer) {
      const std::tuple<Args...> arg(args...);
      napi_status status = ::napi_ok;
      if (past_buffer_limit(std::get<0>(arg), std::get<1>(arg), &status)) {
        if constexpr (C == napi_create_external_buffer) {
          if (status == ::napi_generic_failure) {
            std::get<3>(arg)(std::get<0>(arg), std::get<2>(arg), std::get<4>(arg));
          }
        }
        return status;
      }
    }
    return host(args...);
  }
};
}  // namespace
}  // namespace fault

#define HOST_CALL(call, args)                                                       \
  do {                                                                              \
    const std::uint64_t n = fault::next_call(fault::call);                          \
    const auto injected = fault::injected_status(fault::call, n);                   \
    if (injected) fault::Refusal{*injected}.after args;                             \
    using ToHost = fault::ToHost<fault::call, decltype(&::call)>;                   \
    const std::uint32_t raw =                                                       \
        injected ? *injected : static_cast<std::uint32_t>(ToHost{&::call} args);    \
    fault::trace(fault::call, n, raw, injected.has_value());                        \
    return status_from_raw(raw);                                                    \
  } while (false)

namespace host {

#define GLYPH_NODE_DEFINE_HOST_CALL(name, napi, params, args) \
  CallStatus name params noexcept { HOST_CALL(napi, args); }
GLYPH_NODE_HOST_CALLS(GLYPH_NODE_DEFINE_HOST_CALL)
#undef GLYPH_NODE_DEFINE_HOST_CALL

}  // namespace host
#endif  // GLYPH_CODEC_FAULT_INJECTION
}  // namespace glyph_node
