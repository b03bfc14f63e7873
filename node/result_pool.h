// The byte module's large results over recycled memory. A result handed to
// a Buffer (result_buffer.h) comes back when the collector has freed the
// Buffer; its block then waits here, its pages still in place, for the next
// large result of any thread, so that writing that result costs no page
// faults. What waits is bounded, and a block left unused for a while goes
// back to the system, so that a program that stops calling keeps nothing.
//
// Only the module's own mappings are kept here (block.h): elsewhere, and
// under AddressSanitizer, results are the allocator's, which reuses its
// memory itself.
#pragma once

#include <cstddef>

#include "block.h"

namespace glyph_node {

// What waits in the pool, over every environment: at most this many blocks
// and this many bytes of pages in use. The collector frees results in
// batches, about 64 MiB of them at a time (the memory the engine is told of
// between two collections), so the bound holds one such batch and a result
// more, and as many blocks as a batch of results of 256 KiB, the smallest
// that are mappings.
inline constexpr std::size_t POOLED_BLOCKS = 256;
inline constexpr std::size_t POOLED_BYTES = std::size_t{96} << 20;

// A block that has waited unused through one whole period of this length
// goes back to the system: between one and two periods after its last use.
inline constexpr unsigned POOL_IDLE_MS = 1000;

// Memory for a result of up to `size` bytes, to be handed over: a block from
// the pool that holds it, else as Block::make, Block::reserve and
// Block::ready make one.
Block result_block(std::size_t size) noexcept;
Block result_room(std::size_t size) noexcept;
Block ready_result_block(std::size_t size) noexcept;

// The memory of a result whose Buffer is gone, or which was copied, back
// into the pool (or to the system, if the pool cannot keep it).
void pool_result(Block::Raw raw) noexcept;

}  // namespace glyph_node
