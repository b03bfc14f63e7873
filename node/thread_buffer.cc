#include "thread_buffer.h"

namespace glyph_node {
namespace {

struct Kept {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
};

thread_local Kept kept[2];

}  // namespace

unsigned char* thread_buffer(BufferUse use, std::size_t bytes, std::unique_ptr<unsigned char[]>& owned) noexcept {
  Kept& k = kept[static_cast<unsigned>(use)];
  if (bytes <= k.size) return k.bytes.get();
  if (bytes > KEPT_BUFFER_BYTES) {
    owned.reset(new unsigned char[bytes]);
    return owned.get();
  }
  // Grown by half again at least, so that a slowly growing size does not
  // pay for a new buffer on every call.
  std::size_t size = k.size + k.size / 2;
  if (size < bytes) size = bytes;
  if (size > KEPT_BUFFER_BYTES) size = KEPT_BUFFER_BYTES;
  k.bytes.reset();
  k.bytes.reset(new unsigned char[size]);
  k.size = size;
  return k.bytes.get();
}

}  // namespace glyph_node
