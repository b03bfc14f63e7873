// The byte module's results: Buffers made by the host, and the handover of
// the module's own memory (block.h) to a Buffer without a copy. A system out
// of memory fails the call, as the host fails a Buffer it cannot make,
// rather than ending the process.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <utility>

#include "block.h"
#include "errors.h"

namespace glyph_node {

// The error of a Buffer of `length` bytes the host could not make.
CallError buffer_failed(CallStatus s, std::size_t length) noexcept;

// The most bytes a Buffer may hold, as the caller gives it (the JavaScript
// layer passes buffer.constants.MAX_LENGTH), or no bound where it gives
// none: the host then refuses a longer Buffer itself.
std::size_t buffer_limit_from_js(napi_env env, napi_value value) noexcept;

// The refusal of a result past that limit, made before the result is: a
// RangeError with code ERR_BUFFER_TOO_LARGE and Node.js's own words for it.
CallError buffer_too_large(napi_env env, std::size_t limit) noexcept;

// A new Buffer of `length` bytes, to be written once by the caller.
Result<std::pair<napi_value, char*>> new_buffer(napi_env env, std::size_t length) noexcept;

// Results this short are copied: a copy costs less than an external buffer.
inline constexpr std::size_t HANDED_OVER_FROM = std::size_t{64} << 10;

// Inputs from this size up to RESERVED_UP_TO are decompressed in one pass into
// room for their largest expansion, of which only the pages written are
// ever touched (most often a block of a collected result, whose pages are
// in place); others are measured first. Smaller ones would take a mapping
// of their own for a result the heap serves as cheaply. Past the bound the
// room would be reserved for nothing: such a result may be more than a
// Buffer holds.
inline constexpr std::size_t ONE_PASS_FROM = std::size_t{256} << 10;
inline constexpr std::size_t RESERVED_UP_TO = std::size_t{256} << 20;

// Whether a result of `length` bytes may still be handed over. Node.js frees
// the memory of an external Buffer only in a later turn of the event loop,
// after the collector has found the Buffer unused, so a loop of synchronous
// calls would hold every result until it ends. Past a bound on what is
// handed over and not yet freed, results go into the host's own Buffers,
// which the collector frees at once.
bool may_hand_over(std::size_t length) noexcept;

// A block, the first `length` bytes of which are the result, as a Buffer:
// handed over without a copy when it is large and the bound allows it, else
// copied. On every path the Buffer has exactly `length` bytes.
Result<napi_value> hand_over(napi_env env, Block& memory, std::size_t length) noexcept;

}  // namespace glyph_node
