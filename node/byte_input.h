// The byte module's input: the bytes of a Uint8Array read in place, the
// refusal of anything else, and a private copy of bytes that another thread
// may rewrite while the codec reads them.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "backend_facts.h"
#include "block.h"
#include "errors.h"

namespace glyph_node {

// The bytes of a Uint8Array (a Buffer is one), read in place: valid until the
// adapter returns, and only on the JavaScript thread. A detached or empty
// array gives no bytes.
struct ByteView {
  const char* data = nullptr;
  std::size_t size = 0;
  // On a SharedArrayBuffer: another thread may rewrite the bytes while they
  // are read.
  bool shared = false;
  std::string_view text() const noexcept { return size ? std::string_view(data, size) : std::string_view(); }
};

inline constexpr std::string_view BYTES = glyph_facts::BYTES_EXPECTED;
inline constexpr std::string_view TEXT_OR_BYTES = glyph_facts::TEXT_OR_BYTES_EXPECTED;

// The refusal of `value` where `expected` was wanted, naming what it is
// without running any of the caller's code.
CallError not_bytes(napi_env env, napi_value value, std::string_view expected) noexcept;

// A Uint8Array's bytes, or nothing if `value` is no Uint8Array.
Result<std::optional<ByteView>> uint8_array_bytes(napi_env env, napi_value value) noexcept;

// A Uint8Array's bytes, or the refusal of anything else.
Result<ByteView> bytes_from_js(napi_env env, napi_value value) noexcept;

// `in` itself, or, if it is shared, a copy of it in this thread's argument
// buffer (or in `owned`): bytes no other thread can change.
ByteView settled_bytes(ByteView in, Block& owned) noexcept;

}  // namespace glyph_node
