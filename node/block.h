// glyph-codec: the add-ons' own memory for arguments, results and copies.
//
// One block type owns every large piece of it. Large blocks are mappings of
// their own on Linux: room never written costs nothing, pages no longer
// needed can go back at once, and memory given back is the system's again
// (the heap keeps large blocks for its own later use, which after a burst of
// large calls stays with the process). The mappings of blocks no longer used
// are kept for the next ones of any thread, up to a bound, because fresh
// memory costs a page fault per 4 KiB page. Each thread also keeps two small
// buffers from one call to the next (thread_buffer), for the calls of up to
// about 1 MB.
#pragma once

#include <cstddef>
#include <utility>

// Under AddressSanitizer blocks are the allocator's, of their exact size, so
// that it sees every access past them.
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

// Blocks from this size on are mappings of their own, where there are such.
inline constexpr std::size_t MAPPED_FROM = std::size_t{256} << 10;

// What the mappings kept for reuse may hold, over every thread: this many
// blocks, and this many bytes of pages in use.
inline constexpr std::size_t KEPT_BLOCKS = 64;
inline constexpr std::size_t KEPT_BLOCK_BYTES = std::size_t{64} << 20;

// Writes "memory allocation of N bytes failed" to standard error and aborts
// (node/memory.cc): where memory cannot be had and no error can be reported.
[[noreturn]] void allocation_failed(std::size_t size) noexcept;

class Block {
 public:
  Block() noexcept = default;
  Block(Block&& other) noexcept { *this = std::move(other); }
  Block& operator=(Block&& other) noexcept;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { reset(); }

  char* get() const noexcept { return data_; }
  unsigned char* bytes() const noexcept { return reinterpret_cast<unsigned char*>(data_); }
  explicit operator bool() const noexcept { return data_ != nullptr; }
  // The bytes it holds (mapped, for a block of its own mapping).
  std::size_t capacity() const noexcept { return capacity_; }

  // That the first `length` bytes have been written (the pages in use, for
  // the bound on what is kept).
  void written(std::size_t length) noexcept {
    if (length > touched_) touched_ = length < capacity_ ? length : capacity_;
  }
  // Puts every page of the first `size` bytes in place (and counts them
  // written), so that writing them costs no page faults.
  void fault_in(std::size_t size) noexcept;
  // Gives the memory back now: kept for reuse, or the system's again.
  void reset() noexcept;

  // A block of `size` bytes (at least one), uninitialised, or none if the
  // system refuses it.
  static Block make(std::size_t size) noexcept;
  // The same, but a system out of memory ends the process as operator new
  // does: for the five functions, which report no such failure.
  static Block must(std::size_t size) noexcept;
  // Room for `size` bytes of which only the pages written cost memory, or
  // none (also where there are no mappings of the module's own): for results
  // whose length is known only once written.
  static Block reserve(std::size_t size) noexcept;
  // A block with every page already in place, so that writing it costs no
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
  // Memory released before, owned again: for blocks kept outside this file.
  static Block adopt(Raw raw) noexcept;
  // Gives released memory back to the system at once, never to the
  // mappings kept here.
  static void discard_raw(Raw raw) noexcept;
  // The bytes of memory that released memory holds: its pages written, each
  // huge page among them whole.
  static std::size_t pages_in_use(const Raw& raw) noexcept;

 private:
  // A mapping of the module's own of `size` bytes, kept or fresh, or none;
  // `reserved` for room of which only some is written.
  static Block mapping(std::size_t size, bool reserved) noexcept;

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t touched_ = 0;
  bool mapped_ = false;
};

// A block of `size` bytes (at least one), or none if the system refuses it.
inline Block try_block(std::size_t size) noexcept { return Block::make(size); }

// The most bytes a thread keeps in each of its buffers: 4 MiB, and room for
// the terminator the host writes after a string of 2 Mi UTF-16 units.
inline constexpr std::size_t KEPT_BUFFER_BYTES = (std::size_t{4} << 20) + 16;

enum class BufferUse : unsigned { Argument, Result };

// Room for `bytes`: the thread's buffer for `use`, grown if need be up to
// KEPT_BUFFER_BYTES, or else a block that `owned` holds (Block::must). Valid
// until the next request for the same use on this thread.
unsigned char* thread_buffer(BufferUse use, std::size_t bytes, Block& owned) noexcept;

}  // namespace glyph_node
