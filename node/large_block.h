// glyph-codec: memory for the arguments and results of very large strings,
// past what a thread keeps (thread_buffer.h), and the handover of a result's
// memory to the engine as the string itself.
//
// On Linux these blocks are mappings of their own, so that room never written
// costs nothing, pages no longer needed go back at once and a result's block
// can be freed by the engine; elsewhere they are heap memory. They are not
// asked for huge pages: on the virtual machines measured (which hand free
// 2 MiB blocks back to the hypervisor) a fresh 200 MB block was first
// written in 170 to 540 ms in huge pages against 108 to 133 ms in 4 KiB
// pages, and in 7 to 24 ms only when its huge pages had just been freed. A
// system out of memory ends the process as operator new does
// (node/memory.cc).
#pragma once

#include <node_api.h>

#include <cstddef>
#include <optional>

namespace glyph_node {

class LargeBlock {
 public:
  LargeBlock() noexcept = default;
  // `bytes` of room (at least one), uninitialised.
  explicit LargeBlock(std::size_t bytes) noexcept;
  ~LargeBlock() { reset(); }
  LargeBlock(LargeBlock&& other) noexcept { *this = static_cast<LargeBlock&&>(other); }
  LargeBlock& operator=(LargeBlock&& other) noexcept;
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;

  // Room of `bytes` that takes memory only as it is written, or none (an
  // empty block, never a failure of the process) where the system gives no
  // such room. For results whose length is known only once written.
  static LargeBlock reserve(std::size_t bytes) noexcept;

  unsigned char* get() const noexcept { return data_; }
  // Gives the memory back now.
  void reset() noexcept;

 private:
  friend std::optional<napi_value> adopt_block(napi_env, LargeBlock&, std::size_t, bool) noexcept;
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

// Whether this host makes strings that use memory of the add-on's own
// (Node.js 20.4 and later; looked up once, since Node-API 1 does not name them).
bool external_strings() noexcept;

// The first `length` Latin-1 bytes (`utf16` false) or UTF-16 units of the
// block as a string that keeps the block as its memory: no copy, and the
// engine frees the block when it collects the string. Nothing where the host
// makes no such string or fails to; a host that copies instead gives its
// copy. Unless adopted the block stays the caller's. The length must be
// within the engine's string limit.
std::optional<napi_value> adopt_block(napi_env env, LargeBlock& block, std::size_t length, bool utf16) noexcept;

}  // namespace glyph_node
