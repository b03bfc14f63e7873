// glyph-codec: failures of the Node surface and how they reach JavaScript.
//
// Every operation of the surface returns a value or a CallError; none throws
// a native exception. A CallError reaches JavaScript only through
// throw_call_error, as an Error whose `code` is the name of its status.
#pragma once

#include <node_api.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "status.h"

namespace glyph_node {

// A failure on its way to JavaScript. It owns its reference to a thrown value
// (count 1), so it can be moved but not copied; throw_call_error consumes it
// and releases the reference on every path.
struct CallError {
  CallStatus status;
  std::string message;
  std::optional<napi_ref> held_exception;

  CallError(CallStatus s, std::string m, std::optional<napi_ref> held = std::nullopt) noexcept
      : status(s), message(std::move(m)), held_exception(held) {}
  CallError(CallError&& other) noexcept
      : status(other.status),
        message(std::move(other.message)),
        held_exception(std::exchange(other.held_exception, std::nullopt)) {}
  CallError& operator=(CallError&& other) noexcept {
    status = other.status;
    message = std::move(other.message);
    held_exception = std::exchange(other.held_exception, std::nullopt);
    return *this;
  }
  CallError(const CallError&) = delete;
  CallError& operator=(const CallError&) = delete;
};

// A value or the CallError that prevented it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) noexcept : state_(std::in_place_index<0>, std::move(value)) {}
  Result(CallError error) noexcept : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() noexcept { return *std::get_if<0>(&state_); }
  CallError& error() noexcept { return *std::get_if<1>(&state_); }

 private:
  std::variant<T, CallError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() noexcept = default;
  Result(CallError error) noexcept : error_(std::move(error)) {}

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  CallError& error() noexcept { return *error_; }

 private:
  std::optional<CallError> error_;
};

// Throws `error` into JavaScript: an exception already pending wins, status
// PendingException throws nothing, a held Error is thrown as it is, anything
// else becomes an Error with `code` = status name. Aborts if the host cannot
// say whether an exception is pending or cannot hand it over.
void throw_call_error(napi_env env, CallError&& error) noexcept;

// Whether an exception is pending, and taking it from the host; both abort
// when the host cannot answer, for then no error could be delivered.
bool exception_pending(napi_env env) noexcept;
napi_value take_pending_exception(napi_env env) noexcept;

// Writes a diagnostic to standard error and aborts: for the conditions under
// which an error cannot be delivered to JavaScript.
[[noreturn]] void fatal_host_failure(const char* call, CallStatus status) noexcept;

}  // namespace glyph_node
