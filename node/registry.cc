// The export registry and the module entry's gate, shared by the package's
// native modules (each library has its own copy of this state).
#include "registry.h"

#include <atomic>
#include <string>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace glyph_node {
namespace {

// Gate of the module entry: the first entry goes straight in, every later
// one waits until some entry has finished.
std::atomic<bool> is_first_entry{true};
std::atomic<bool> first_registration_done{false};

inline void cpu_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield");
#endif
}

void wait_for_first_registration() noexcept {
  for (unsigned spins = 1; !first_registration_done.load(std::memory_order_acquire); ++spins) {
    cpu_pause();
    // On a machine with fewer cores than waiting workers, let the first
    // entry's thread run.
    if (spins % 1024 == 0) std::this_thread::yield();
  }
}

}  // namespace

Result<napi_value> create_export_function(napi_env env, std::string_view js_name,
                                          napi_callback adapter,
                                          std::string_view native_name) noexcept {
  napi_value function = nullptr;
  const CallStatus s =
      host::create_function(env, js_name.data(), js_name.size(), adapter, nullptr, &function);
  if (s != CallStatus::Ok) {
    std::string message = "Failed to register function `";
    message.append(native_name).append("`");
    return CallError{s, std::move(message)};
  }
  return function;
}

napi_value register_exports(napi_env env, napi_value exports) noexcept {
  if (!is_first_entry.exchange(false, std::memory_order_acq_rel)) wait_for_first_registration();
  ExportRegistry::instance().visit_exclusively([&](const ExportEntry& entry) {
    Result<napi_value> function = entry.creator(env);
    if (!function) {
      throw_call_error(env, std::move(function.error()));
      return;
    }
    const CallStatus s =
        host::set_named_property(env, exports, entry.js_name.data(), function.value());
    if (s != CallStatus::Ok) {
      std::string message = "Failed to register export `";
      message.append(entry.js_name).append("`");
      throw_call_error(env, CallError{s, std::move(message)});
    }
  });
  first_registration_done.store(true, std::memory_order_release);
  return exports;
}

napi_value fail(napi_env env, CallError& error) noexcept {
  throw_call_error(env, std::move(error));
  return nullptr;
}

}  // namespace glyph_node
