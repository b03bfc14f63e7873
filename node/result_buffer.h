// The byte module's results: Buffers made by the host, memory of the
// module's own, and the handover of that memory to a Buffer without a copy.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <utility>

#include "errors.h"

namespace glyph_node {

// The error of a Buffer of `length` bytes the host could not make.
CallError buffer_failed(CallStatus s, std::size_t length) noexcept;

// A new Buffer of `length` bytes, to be written once by the caller.
Result<std::pair<napi_value, char*>> new_buffer(napi_env env, std::size_t length) noexcept;

// Memory of the module's own for results and copies. Taken with malloc, not
// operator new, so that a system out of memory fails the call as the host
// fails a Buffer it cannot make, rather than ending the process.
struct FreeBlock {
  void operator()(char* p) const noexcept { std::free(p); }
};
using Block = std::unique_ptr<char[], FreeBlock>;

// A block of `size` bytes (at least one), or none if the system refuses it.
Block try_block(std::size_t size) noexcept;

// Results this short are copied: a copy costs less than an external buffer.
inline constexpr std::size_t HANDED_OVER_FROM = std::size_t{64} << 10;

// A block of `capacity` bytes, the first `length` of which are the result,
// as a Buffer: handed over without a copy when it is large, else copied. On
// every path the Buffer has exactly `length` bytes.
Result<napi_value> hand_over(napi_env env, Block& memory, std::size_t length,
                             std::size_t capacity) noexcept;

}  // namespace glyph_node
