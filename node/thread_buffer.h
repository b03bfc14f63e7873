// glyph-codec: buffers that a thread keeps from one call to the next, so that
// large arguments and results do not pay the first touch of fresh pages on
// every call. Each thread has its own (never shared); they are freed when the
// thread ends, which for a worker is when its environment ends. What one
// thread keeps is bounded: a larger request gets a buffer of its own.
#pragma once

#include <cstddef>
#include <memory>

namespace glyph_node {

// The most bytes a thread keeps in each of its buffers.
inline constexpr std::size_t KEPT_BUFFER_BYTES = std::size_t{4} << 20;

enum class BufferUse : unsigned { Argument, Result };

// Room for `bytes`: the thread's buffer for `use`, grown if need be up to
// KEPT_BUFFER_BYTES, or else a buffer of its own that `owned` frees. Valid
// until the next request for the same use on this thread.
unsigned char* thread_buffer(BufferUse use, std::size_t bytes, std::unique_ptr<unsigned char[]>& owned) noexcept;

}  // namespace glyph_node
