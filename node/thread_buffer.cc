#include "thread_buffer.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#define GLYPH_THREAD_KEYS 0
#else
#define GLYPH_THREAD_KEYS 1
#include <pthread.h>
#endif

namespace glyph_node {
namespace {

#if GLYPH_THREAD_KEYS
struct Kept {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
};

struct ThreadBuffers {
  Kept kept[2];
};

// A pthread key, not thread_local: the add-on is loaded with dlopen, where
// thread_local needs dynamic TLS, which LeakSanitizer's thread scan of this
// glibc crashes on. The key's destructor frees a thread's buffers when the
// thread ends.
pthread_key_t make_key() noexcept {
  pthread_key_t key;
  if (pthread_key_create(&key, [](void* p) { delete static_cast<ThreadBuffers*>(p); }) != 0) {
    std::fputs("glyph-codec: no pthread key for the kept buffers\n", stderr);
    std::abort();
  }
  return key;
}

ThreadBuffers& buffers() noexcept {
  static const pthread_key_t key = make_key();
  auto* b = static_cast<ThreadBuffers*>(pthread_getspecific(key));
  if (!b) {
    b = new ThreadBuffers;
    pthread_setspecific(key, b);
  }
  return *b;
}
#endif

}  // namespace

unsigned char* thread_buffer(BufferUse use, std::size_t bytes, std::unique_ptr<unsigned char[]>& owned) noexcept {
#if !GLYPH_THREAD_KEYS
  // Windows keeps nothing: a thread_local with a destructor in a MinGW DLL
  // hung worker threads at exit under Wine (race.js, 14 of 32 runs), so
  // every request gets a buffer of its own.
  (void)use;
  owned.reset(new unsigned char[bytes ? bytes : 1]);
  return owned.get();
#else
  Kept& k = buffers().kept[static_cast<unsigned>(use)];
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
#endif
}

}  // namespace glyph_node
