// The pool of large results' blocks.
//
// One pool for the whole process: a result made on one thread may be freed
// on another's (its environment's) and the next call of any thread may take
// it. Only memory no Buffer is over comes in: a finalizer's, once the
// collector has freed the one Buffer over it, or a result's that was copied
// into the host's own Buffer. So a block taken from here is no other
// Buffer's.
#include "result_pool.h"

#if GLYPH_NODE_OWN_MAPPINGS
#include <pthread.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>
#endif

#ifdef GLYPH_CODEC_FAULT_INJECTION
#include "host.h"
#endif

namespace glyph_node {
namespace {

#ifdef GLYPH_CODEC_FAULT_INJECTION
bool refused(std::size_t size) noexcept { return fault::allocation_refused(size); }
#else
bool refused(std::size_t) noexcept { return false; }
#endif

#if GLYPH_NODE_OWN_MAPPINGS
struct Pooled {
  Block::Raw raw;
  std::size_t bytes;     // of pages in use
  std::uint64_t period;  // the idle period in which it came back
};

// Oldest first. `trimming` while a thread ends the blocks left idle: there
// is one such thread while the pool holds anything, and none otherwise.
struct Pool {
  std::mutex mutex;
  std::array<Pooled, POOLED_BLOCKS> blocks{};
  std::size_t count = 0;
  std::size_t bytes = 0;
  std::uint64_t period = 0;
  bool trimming = false;
};

// Never destroyed: the trimming thread may still run as the process exits.
Pool& pool() noexcept {
  static Pool* const p = new Pool;
  return *p;
}

void remove_at(Pool& p, std::size_t at) noexcept {
  p.bytes -= p.blocks[at].bytes;
  for (std::size_t k = at + 1; k < p.count; ++k) p.blocks[k - 1] = p.blocks[k];
  --p.count;
}

// The pooled block that holds `size` bytes with the fewest to spare, or
// none. One four times larger is not taken: its pages in use would stay
// with a result that needs far fewer.
bool take(std::size_t size, Block& out) noexcept {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  std::size_t best = POOLED_BLOCKS;
  for (std::size_t k = 0; k < p.count; ++k) {
    const std::size_t capacity = p.blocks[k].raw.capacity;
    if (capacity >= size && capacity / 4 <= size &&
        (best == POOLED_BLOCKS || capacity < p.blocks[best].raw.capacity)) {
      best = k;
    }
  }
  if (best == POOLED_BLOCKS) return false;
  out = Block::adopt(p.blocks[best].raw);
  remove_at(p, best);
  return true;
}

// Wakes once a period and ends the blocks that have waited through the
// whole last one; ends itself when the pool is empty. Unmapping happens
// here, where it stalls no event loop.
void* trim_idle(void*) noexcept {
  Pool& p = pool();
  for (;;) {
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(POOL_IDLE_MS / 1000);
    wait.tv_nsec = static_cast<long>(POOL_IDLE_MS % 1000) * 1000000L;
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    std::array<Block::Raw, POOLED_BLOCKS> ended{};
    std::size_t ended_count = 0;
    bool empty = false;
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      std::size_t kept = 0;
      for (std::size_t k = 0; k < p.count; ++k) {
        if (p.blocks[k].period < p.period) {
          ended[ended_count++] = p.blocks[k].raw;
          p.bytes -= p.blocks[k].bytes;
        } else {
          p.blocks[kept++] = p.blocks[k];
        }
      }
      p.count = kept;
      ++p.period;
      empty = p.count == 0;
      if (empty) p.trimming = false;
    }
    for (std::size_t k = 0; k < ended_count; ++k) Block::discard_raw(ended[k]);
    if (empty) return nullptr;
  }
}

void start_trimming() noexcept {
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attributes) == 0) {
    started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_create(&thread, &attributes, trim_idle, nullptr) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (started) return;
  // Tried again when the next block comes back; meanwhile the bound holds.
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.trimming = false;
}
#endif

}  // namespace

Block result_block(std::size_t size) noexcept {
#if GLYPH_NODE_OWN_MAPPINGS
  Block block;
  if (!refused(size) && take(size, block)) return block;
#endif
  return Block::make(size);
}

Block result_room(std::size_t size) noexcept {
#if GLYPH_NODE_OWN_MAPPINGS
  Block block;
  if (!refused(size) && take(size, block)) return block;
#endif
  return Block::reserve(size);
}

Block ready_result_block(std::size_t size) noexcept {
#if GLYPH_NODE_OWN_MAPPINGS
  Block block;
  if (!refused(size) && take(size, block)) {
    // Pages past those the last result wrote are put in place too.
    block.fault_in(size);
    return block;
  }
#endif
  return Block::ready(size);
}

void pool_result(Block::Raw raw) noexcept {
#if GLYPH_NODE_OWN_MAPPINGS
  if (raw.data == nullptr || !raw.mapped) {
    Block::free_raw(raw);
    return;
  }
  const std::size_t bytes = Block::pages_in_use(raw);
  if (bytes > POOLED_BYTES) {
    Block::discard_raw(raw);
    return;
  }
  Pool& p = pool();
  std::array<Block::Raw, POOLED_BLOCKS> ended{};
  std::size_t ended_count = 0;
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    // Room made by ending the oldest, so that what waits follows the sizes
    // of the calls being made.
    while (p.count == POOLED_BLOCKS || p.bytes + bytes > POOLED_BYTES) {
      ended[ended_count++] = p.blocks[0].raw;
      remove_at(p, 0);
    }
    p.blocks[p.count++] = Pooled{raw, bytes, p.period};
    p.bytes += bytes;
    start = !p.trimming;
    p.trimming = true;
  }
  for (std::size_t k = 0; k < ended_count; ++k) Block::discard_raw(ended[k]);
  if (start) start_trimming();
#else
  Block::free_raw(raw);
#endif
}

}  // namespace glyph_node
