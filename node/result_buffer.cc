// The byte module's results: Buffers, blocks of its own, and their handover.
#include "result_buffer.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#if GLYPH_NODE_OWN_MAPPINGS
#include <sys/mman.h>

#include <array>
#include <mutex>
#endif

#include "host.h"

namespace glyph_node {
namespace {

#if GLYPH_NODE_OWN_MAPPINGS
constexpr std::size_t PAGE = std::size_t{4} << 10;

std::size_t round_up(std::size_t n, std::size_t unit) noexcept { return (n + unit - 1) / unit * unit; }

// A mapping of at least `size` bytes. Untouched pages cost nothing, so a
// mapping may be made larger than its use.
char* map_block(std::size_t size, std::size_t& mapped) noexcept {
  const std::size_t length = round_up(size, PAGE);
  if (length < size) return nullptr;
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  mapped = length;
  return static_cast<char*>(p);
}

// Mappings of results no longer used, kept for the next calls of any thread
// while the pages they have in use stay within a bound.
struct KeptBlock {
  char* data;
  std::size_t capacity;
  std::size_t touched;
};
constexpr std::size_t KEPT_BLOCKS = 16;
constexpr std::size_t KEPT_BYTES = std::size_t{64} << 20;
std::mutex kept_mutex;
std::array<KeptBlock, KEPT_BLOCKS> kept{};
std::size_t kept_count = 0;
std::size_t kept_bytes = 0;

// The kept mapping that holds `size` bytes with the fewest to spare, taken
// out of the store, or none.
bool take_kept(std::size_t size, KeptBlock& out) noexcept {
  std::lock_guard<std::mutex> lock(kept_mutex);
  std::size_t best = KEPT_BLOCKS;
  for (std::size_t k = 0; k < kept_count; ++k) {
    if (kept[k].capacity >= size && (best == KEPT_BLOCKS || kept[k].capacity < kept[best].capacity)) best = k;
  }
  if (best == KEPT_BLOCKS) return false;
  out = kept[best];
  kept[best] = kept[--kept_count];
  kept_bytes -= out.touched;
  return true;
}

void give_back(char* data, std::size_t capacity, std::size_t touched) noexcept {
  {
    std::lock_guard<std::mutex> lock(kept_mutex);
    if (kept_count < KEPT_BLOCKS && kept_bytes + touched <= KEPT_BYTES) {
      kept[kept_count++] = KeptBlock{data, capacity, touched};
      kept_bytes += touched;
      return;
    }
  }
  ::munmap(data, capacity);
}
#endif

void free_memory(const Block::Raw& raw) noexcept {
#if GLYPH_NODE_OWN_MAPPINGS
  if (raw.mapped) {
    give_back(raw.data, raw.capacity, raw.touched);
    return;
  }
#endif
  std::free(raw.data);
}

// What is handed over and not yet freed, in bytes, over every environment.
std::atomic<std::size_t> handed_over_bytes{0};
constexpr std::size_t HANDED_OVER_BOUND = std::size_t{256} << 20;

// A block handed to the host as a Buffer's memory. The host may run the
// finalizer although it then fails (Node.js does so at once for a length
// past buffer.constants.MAX_LENGTH, and an ArrayBuffer it made before failing
// runs it when collected), so the block is the finalizer's only once the
// Buffer exists: until `adopted` is set the finalizer frees the record alone
// and the memory stays with the caller.
struct HandedOver {
  Block::Raw raw{};
  std::size_t length = 0;
  bool adopted = false;
};

void free_block(napi_env env, void* data, void* hint) noexcept {
  auto* record = static_cast<HandedOver*>(hint);
  if (record->adopted) {
    static_cast<void>(data);
    Block::free_raw(record->raw);
    handed_over_bytes.fetch_sub(record->length, std::memory_order_relaxed);
    // The engine was told of this memory when the Buffer was made.
    std::int64_t ignored = 0;
    host::adjust_external_memory(env, -static_cast<std::int64_t>(record->length), &ignored);
  }
  delete record;
}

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

Block Block::mapping(std::size_t size) noexcept {
  Block block;
#if GLYPH_NODE_OWN_MAPPINGS
  KeptBlock reused{};
  std::size_t mapped = 0;
  if (take_kept(size, reused)) {
    block.data_ = reused.data;
    block.capacity_ = reused.capacity;
    block.touched_ = reused.touched;
    block.mapped_ = true;
  } else if (char* p = map_block(size, mapped)) {
    block.data_ = p;
    block.capacity_ = mapped;
    block.mapped_ = true;
  }
#else
  static_cast<void>(size);
#endif
  return block;
}

Block Block::make(std::size_t size) noexcept {
#ifdef GLYPH_CODEC_FAULT_INJECTION
  if (fault::allocation_refused(size)) return Block();
#endif
  if (size >= MAPPED_FROM) {
    Block block = mapping(size);
    if (block) return block;
  }
  Block block;
  block.data_ = static_cast<char*>(std::malloc(size ? size : 1));
  if (block.data_ != nullptr) block.capacity_ = size ? size : 1;
  return block;
}

Block Block::reserve(std::size_t size) noexcept {
#ifdef GLYPH_CODEC_FAULT_INJECTION
  if (fault::allocation_refused(size)) return Block();
#endif
  return mapping(size);
}

Block Block::ready(std::size_t size) noexcept {
  Block block = make(size);
  if (!block) return block;
  volatile char* p = block.get();
  for (std::size_t i = 0; i < size; i += 4096) p[i] = 0;
  block.written(size);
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

CallError buffer_failed(CallStatus s, std::size_t length) noexcept {
  return CallError{s, "Failed to create a Buffer of " + std::to_string(length) + " bytes"};
}

std::size_t buffer_limit_from_js(napi_env env, napi_value value) noexcept {
  constexpr std::size_t NONE = ~std::size_t{0};
  double limit = 0;
  if (failed(host::get_value_double(env, value, &limit)) || !(limit >= 0)) return NONE;
  return limit >= static_cast<double>(NONE) ? NONE : static_cast<std::size_t>(limit);
}

CallError buffer_too_large(napi_env env, std::size_t limit) noexcept {
  static constexpr std::string_view CODE = "ERR_BUFFER_TOO_LARGE";
  char hex[2 * sizeof(std::size_t) + 1];
  std::size_t n = 0;
  do {
    hex[n++] = "0123456789abcdef"[limit % 16];
    limit /= 16;
  } while (limit != 0);
  std::string message = "Cannot create a Buffer larger than 0x";
  while (n > 0) message += hex[--n];
  message += " bytes";
  napi_value code = nullptr;
  napi_value text = nullptr;
  napi_value error = nullptr;
  napi_ref held = nullptr;
  if (failed(host::create_string_utf8(env, CODE.data(), CODE.size(), &code)) ||
      failed(host::create_string_utf8(env, message.data(), message.size(), &text)) ||
      failed(host::create_range_error(env, code, text, &error)) ||
      failed(host::create_reference(env, error, 1, &held))) {
    return CallError{CallStatus::GenericFailure, std::move(message)};
  }
  // Thrown as it is, as throw_call_error throws a held Error.
  return CallError{CallStatus::GenericFailure, std::move(message), held};
}

Result<std::pair<napi_value, char*>> new_buffer(napi_env env, std::size_t length) noexcept {
  void* data = nullptr;
  napi_value buffer = nullptr;
  const CallStatus s = host::create_buffer(env, length, &data, &buffer);
  if (failed(s)) return buffer_failed(s, length);
  return std::pair<napi_value, char*>{buffer, static_cast<char*>(data)};
}

bool may_hand_over(std::size_t length) noexcept {
  return handed_over_bytes.load(std::memory_order_relaxed) + length <= HANDED_OVER_BOUND;
}

Result<napi_value> hand_over(napi_env env, Block& memory, std::size_t length) noexcept {
  napi_value buffer = nullptr;
  memory.written(length);
  if (length >= HANDED_OVER_FROM && may_hand_over(length)) {
    // What the engine is told of: the result, not the room reserved for it.
    const std::size_t capacity = length;
    auto* record = new HandedOver{};
    const CallStatus s =
        host::create_external_buffer(env, length, memory.get(), free_block, record, &buffer);
    if (!failed(s)) {
      record->adopted = true;
      record->raw = memory.release();  // now the Buffer's, freed by free_block
      record->length = capacity;
      handed_over_bytes.fetch_add(capacity, std::memory_order_relaxed);
      // The engine is told of the memory, so that its collector frees results
      // no longer used as soon as it would free Buffers of its own.
      std::int64_t ignored = 0;
      host::adjust_external_memory(env, static_cast<std::int64_t>(capacity), &ignored);
      return buffer;
    }
    // Refused before the host took anything (a runtime that allows no
    // outside memory in Buffers, an environment shutting down, a bad
    // argument): no finalizer will run. After any other failure the host
    // owns the record and runs the finalizer, now or when it collects what
    // it made; at worst, under a host that does neither, the record leaks.
    if (s == CallStatus::NoExternalBuffersAllowed || s == CallStatus::PendingException ||
        s == CallStatus::InvalidArg) {
      delete record;
    }
    // A failure that left an exception pending (a length past the limit)
    // fails the copy too: report it as it stands.
    bool pending = false;
    if (failed(host::is_exception_pending(env, &pending)) || pending) return buffer_failed(s, length);
  }
  void* copied = nullptr;
  const CallStatus s = host::create_buffer_copy(env, length, memory.get(), &copied, &buffer);
  if (failed(s)) return buffer_failed(s, length);
  return buffer;
}

}  // namespace glyph_node
