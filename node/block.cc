#include "block.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#if GLYPH_NODE_OWN_MAPPINGS
#include <sys/mman.h>

#include <array>
#include <mutex>
#endif

#if defined(_WIN32)
#define GLYPH_THREAD_KEYS 0
#else
#define GLYPH_THREAD_KEYS 1
#include <pthread.h>
#endif

#ifdef GLYPH_CODEC_FAULT_INJECTION
#include "host.h"
#endif

namespace glyph_node {
namespace {

#if GLYPH_NODE_OWN_MAPPINGS
constexpr std::size_t PAGE = std::size_t{4} << 10;
// Mappings from this size on ask for transparent huge pages: one fault and
// one page-table entry per 2 MiB rather than 512, where the system gives
// huge pages on request (its own setting decides; without it this is a
// no-op). The zeroing of the pages is the same work either way.
constexpr std::size_t HUGE_FROM = std::size_t{2} << 20;

std::size_t round_up(std::size_t n, std::size_t unit) noexcept { return (n + unit - 1) / unit * unit; }

// A mapping of at least `size` bytes. Untouched pages cost nothing, so a
// mapping may be made larger than its use: room reserved for a result of
// unknown length is not counted against the system's commit limit, room
// that will be written is (so that a system out of memory refuses it now).
char* map_block(std::size_t size, std::size_t& mapped, bool reserved) noexcept {
  const std::size_t length = round_up(size, PAGE);
  if (length < size) return nullptr;
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (reserved ? MAP_NORESERVE : 0);
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  if (length >= HUGE_FROM) static_cast<void>(::madvise(p, length, MADV_HUGEPAGE));
#endif
  mapped = length;
  return static_cast<char*>(p);
}

// Mappings of blocks no longer used, kept for the next calls of any thread
// while the pages they have in use stay within a bound, oldest first: a
// block given back makes room for itself by ending the oldest ones, so that
// the blocks kept follow the sizes of the calls being made.
struct KeptBlock {
  char* data;
  std::size_t capacity;
  std::size_t touched;
};
std::mutex kept_mutex;
std::array<KeptBlock, KEPT_BLOCKS> kept{};
std::size_t kept_count = 0;
std::size_t kept_bytes = 0;

// The kept mapping that holds `size` bytes with the fewest to spare, taken
// out of the store, or none. One four times larger is not taken: its pages
// in use would stay with a result that needs far fewer.
bool take_kept(std::size_t size, KeptBlock& out) noexcept {
  std::lock_guard<std::mutex> lock(kept_mutex);
  std::size_t best = KEPT_BLOCKS;
  for (std::size_t k = 0; k < kept_count; ++k) {
    if (kept[k].capacity >= size && kept[k].capacity / 4 <= size &&
        (best == KEPT_BLOCKS || kept[k].capacity < kept[best].capacity)) {
      best = k;
    }
  }
  if (best == KEPT_BLOCKS) return false;
  out = kept[best];
  for (std::size_t k = best + 1; k < kept_count; ++k) kept[k - 1] = kept[k];
  --kept_count;
  kept_bytes -= out.touched;
  return true;
}

// `touched` counts the pages in use (Block::pages_in_use).
void give_back(char* data, std::size_t capacity, std::size_t touched) noexcept {
  if (touched > KEPT_BLOCK_BYTES) {
    ::munmap(data, capacity);
    return;
  }
  std::array<KeptBlock, KEPT_BLOCKS> ended{};
  std::size_t ended_count = 0;
  {
    std::lock_guard<std::mutex> lock(kept_mutex);
    std::size_t oldest = 0;
    while (kept_count - oldest == KEPT_BLOCKS || kept_bytes + touched > KEPT_BLOCK_BYTES) {
      ended[ended_count++] = kept[oldest];
      kept_bytes -= kept[oldest].touched;
      ++oldest;
    }
    for (std::size_t k = oldest; k < kept_count; ++k) kept[k - oldest] = kept[k];
    kept_count -= oldest;
    kept[kept_count++] = KeptBlock{data, capacity, touched};
    kept_bytes += touched;
  }
  // Unmapped outside the lock: it may take a while for a large block.
  for (std::size_t k = 0; k < ended_count; ++k) ::munmap(ended[k].data, ended[k].capacity);
}
#endif

void free_memory(const Block::Raw& raw) noexcept {
#if GLYPH_NODE_OWN_MAPPINGS
  if (raw.mapped) {
    give_back(raw.data, raw.capacity, Block::pages_in_use(raw));
    return;
  }
#endif
  std::free(raw.data);
}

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

Block& Block::operator=(Block&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = other.data_;
    capacity_ = other.capacity_;
    mapped_ = other.mapped_;
    touched_ = other.touched_;
    other.data_ = nullptr;
    other.capacity_ = other.touched_ = 0;
    other.mapped_ = false;
  }
  return *this;
}

void Block::reset() noexcept {
  if (data_ != nullptr) free_memory(release());
}

Block Block::mapping(std::size_t size, bool reserved) noexcept {
  Block block;
#if GLYPH_NODE_OWN_MAPPINGS
  KeptBlock reused{};
  std::size_t mapped = 0;
  if (take_kept(size, reused)) {
    block.data_ = reused.data;
    block.capacity_ = reused.capacity;
    block.touched_ = reused.touched;
    block.mapped_ = true;
  } else if (char* p = map_block(size, mapped, reserved)) {
    block.data_ = p;
    block.capacity_ = mapped;
    block.mapped_ = true;
  }
#else
  static_cast<void>(size);
  static_cast<void>(reserved);
#endif
  return block;
}

Block Block::make(std::size_t size) noexcept {
#ifdef GLYPH_CODEC_FAULT_INJECTION
  if (fault::allocation_refused(size)) return Block();
#endif
  if (size >= MAPPED_FROM) {
    Block block = mapping(size, false);
    // Counted as in use, written or not, for the bound on what is kept.
    block.written(size);
    if (block) return block;
  }
  Block block;
  block.data_ = static_cast<char*>(std::malloc(size ? size : 1));
  if (block.data_ != nullptr) block.capacity_ = size ? size : 1;
  return block;
}

Block Block::must(std::size_t size) noexcept {
  Block block = make(size);
  if (!block) allocation_failed(size);
  return block;
}

Block Block::reserve(std::size_t size) noexcept {
#ifdef GLYPH_CODEC_FAULT_INJECTION
  if (fault::allocation_refused(size)) return Block();
#endif
  return mapping(size, true);
}

void Block::fault_in(std::size_t size) noexcept {
  volatile char* p = data_;
  for (std::size_t i = 0; i < size; i += 4096) p[i] = 0;
  written(size);
}

Block Block::ready(std::size_t size) noexcept {
  Block block = make(size);
  if (block) block.fault_in(size);
  return block;
}

Block::Raw Block::release() noexcept {
  const Raw raw{data_, capacity_, touched_, mapped_};
  data_ = nullptr;
  capacity_ = touched_ = 0;
  mapped_ = false;
  return raw;
}

void Block::free_raw(Raw raw) noexcept {
  if (raw.data != nullptr) free_memory(raw);
}

Block Block::adopt(Raw raw) noexcept {
  Block block;
  block.data_ = raw.data;
  block.capacity_ = raw.capacity;
  block.touched_ = raw.touched;
  block.mapped_ = raw.mapped;
  return block;
}

std::size_t Block::pages_in_use(const Raw& raw) noexcept {
#if GLYPH_NODE_OWN_MAPPINGS
  if (raw.mapped && raw.capacity >= HUGE_FROM && raw.touched > 0) {
    const auto start = reinterpret_cast<std::uintptr_t>(raw.data);
    const std::size_t in_use = round_up(start + raw.touched, HUGE_FROM) - start;
    return in_use < raw.capacity ? in_use : raw.capacity;
  }
#endif
  return raw.touched;
}

void Block::discard_raw(Raw raw) noexcept {
  if (raw.data == nullptr) return;
#if GLYPH_NODE_OWN_MAPPINGS
  if (raw.mapped) {
    ::munmap(raw.data, raw.capacity);
    return;
  }
#endif
  std::free(raw.data);
}

unsigned char* thread_buffer(BufferUse use, std::size_t bytes, Block& owned) noexcept {
#if !GLYPH_THREAD_KEYS
  // Windows keeps nothing: a thread_local with a destructor in a MinGW DLL
  // hangs worker threads at exit under Wine (docs/api.md), so every
  // request gets a buffer of its own.
  (void)use;
  owned = Block::must(bytes);
  return owned.bytes();
#else
  Kept& k = buffers().kept[static_cast<unsigned>(use)];
  if (bytes <= k.size) return k.bytes.get();
  if (bytes > KEPT_BUFFER_BYTES) {
    owned = Block::must(bytes);
    return owned.bytes();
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
