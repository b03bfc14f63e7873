#include "errors.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host.h"

namespace glyph_node {
namespace {

// Drops a held reference that will not be thrown.
void release_held(napi_env env, CallError& error) noexcept {
  if (error.held_exception) {
    host::delete_reference(env, *error.held_exception);
    error.held_exception.reset();
  }
}

// The first few kilobytes of a message, cut at a character boundary, and
// how long it was.
std::string shorten_message(std::string_view message) noexcept {
  constexpr std::size_t KEEP = 4096;
  std::size_t cut = message.size() < KEEP ? message.size() : KEEP;
  while (cut > 0 && cut < message.size() && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  std::string out(message.substr(0, cut));
  out.append("... (")
      .append(std::to_string(message.size()))
      .append(" bytes in all, more than a JavaScript string can hold)");
  return out;
}

}  // namespace

bool exception_pending(napi_env env) noexcept {
  bool pending = false;
  const CallStatus s = host::is_exception_pending(env, &pending);
  if (s != CallStatus::Ok) fatal_host_failure("napi_is_exception_pending", s);
  return pending;
}

napi_value take_pending_exception(napi_env env) noexcept {
  napi_value thrown = nullptr;
  const CallStatus s = host::get_and_clear_last_exception(env, &thrown);
  if (s != CallStatus::Ok) fatal_host_failure("napi_get_and_clear_last_exception", s);
  return thrown;
}

void throw_call_error(napi_env env, CallError&& error) noexcept {
  CallError e = std::move(error);
  if (e.status == CallStatus::PendingException) {
    release_held(env, e);
    return;
  }
  if (exception_pending(env)) {
    napi_value pending = take_pending_exception(env);
    release_held(env, e);
    host::throw_value(env, pending);
    return;
  }
  if (e.held_exception) {
    napi_value thrown = nullptr;
    host::get_reference_value(env, *e.held_exception, &thrown);
    release_held(env, e);
    bool is_error = false;
    host::is_error(env, thrown, &is_error);
    if (is_error) {
      host::throw_value(env, thrown);
      return;
    }
  }
  const std::string_view name = status_name(e.status);
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value thrown = nullptr;
  host::create_string_utf8(env, name.data(), name.size(), &code);
  if (host::create_string_utf8(env, e.message.data(), e.message.size(), &message) != CallStatus::Ok) {
    // A message longer than a string can be (the rendering of a huge value)
    // would leave nothing to throw, and the call would seem to succeed: throw
    // its beginning instead.
    const std::string shortened = shorten_message(e.message);
    host::create_string_utf8(env, shortened.data(), shortened.size(), &message);
  }
  host::create_error(env, code, message, &thrown);
  host::throw_value(env, thrown);
}

void fatal_host_failure(const char* call, CallStatus status) noexcept {
  const std::string_view name = status_name(status);
  std::fprintf(stderr,
               "glyph-codec: fatal: %s failed with status %u (%.*s); the JavaScript "
               "exception cannot be delivered\n",
               call, static_cast<unsigned>(status), static_cast<int>(name.size()), name.data());
  std::abort();
}

}  // namespace glyph_node
