// The byte module's results: Buffers made by the host, memory of the
// module's own, and the handover of that memory to a Buffer without a copy.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <utility>

#include "errors.h"

// Large blocks are mappings of the module's own on Linux. Under
// AddressSanitizer they are the allocator's, of their exact size, so that it
// sees every access past them.
#if defined(__SANITIZE_ADDRESS__)
#define GLYPH_NODE_OWN_MAPPINGS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLYPH_NODE_OWN_MAPPINGS 0
#endif
#endif
#ifndef GLYPH_NODE_OWN_MAPPINGS
#if defined(__linux__)
#define GLYPH_NODE_OWN_MAPPINGS 1
#else
#define GLYPH_NODE_OWN_MAPPINGS 0
#endif
#endif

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

// Memory of the module's own for results and copies. A system out of memory
// fails the call, as the host fails a Buffer it cannot make, rather than
// ending the process. Large blocks are mappings of their own, and those of
// results no longer used are kept for the next ones, up to a bound: fresh
// memory costs a page fault per 4 KiB page, which on a 4 MiB result costs
// more than the codec itself.
class Block {
 public:
  Block() noexcept = default;
  Block(Block&& other) noexcept { *this = std::move(other); }
  Block& operator=(Block&& other) noexcept;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { reset(); }

  char* get() const noexcept { return data_; }
  explicit operator bool() const noexcept { return data_ != nullptr; }
  // The bytes it holds (mapped, for a block of its own mapping).
  std::size_t capacity() const noexcept { return capacity_; }

  // That the first `length` bytes have been written (the pages in use, for
  // the bound on what is kept).
  void written(std::size_t length) noexcept {
    if (length > touched_) touched_ = length < capacity_ ? length : capacity_;
  }
  void reset() noexcept;

  // A block of `size` bytes (at least one), or none if the system refuses.
  static Block make(std::size_t size) noexcept;
  // Room for `size` bytes of which only the pages written cost memory, or
  // none (also where there are no mappings of the module's own).
  static Block reserve(std::size_t size) noexcept;
  // The same, with every page already in place, so that writing it costs no
  // page faults (on the thread pool, where they stall no event loop).
  static Block ready(std::size_t size) noexcept;

  // Ownership of the memory, to be given back with Block::free_raw.
  struct Raw {
    char* data;
    std::size_t capacity;
    std::size_t touched;
    bool mapped;
  };
  Raw release() noexcept;
  static void free_raw(Raw raw) noexcept;

 private:
  // A mapping of the module's own of `size` bytes, kept or fresh, or none.
  static Block mapping(std::size_t size) noexcept;

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t touched_ = 0;
  bool mapped_ = false;
};

// A block of `size` bytes (at least one), or none if the system refuses it.
inline Block try_block(std::size_t size) noexcept { return Block::make(size); }

// Results this short are copied: a copy costs less than an external buffer.
inline constexpr std::size_t HANDED_OVER_FROM = std::size_t{64} << 10;

// Blocks from this size on are mappings of their own, kept for reuse, where
// there are such: memory given back is then the system's again at once. The
// heap keeps what large blocks it is given back for its own later use, and
// after a burst of large async calls (whose memory comes from one arena per
// pool thread, and the main one) that stays with the process.
inline constexpr std::size_t MAPPED_FROM = std::size_t{256} << 10;

// Inputs from this size up to RESERVED_UP_TO are decompressed in one pass into
// room for their largest expansion, of which only the pages written are
// ever touched; others are measured first. Past the bound the room would be
// reserved for nothing: such a result may be more than a Buffer holds.
inline constexpr std::size_t ONE_PASS_FROM = std::size_t{2} << 20;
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
