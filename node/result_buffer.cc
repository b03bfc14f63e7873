// The byte module's results: Buffers, and the handover of blocks to them.
#include "result_buffer.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "async_work.h"
#include "host.h"
#include "result_pool.h"

namespace glyph_node {
namespace {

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
    pool_result(record->raw);
    handed_over_bytes.fetch_sub(record->length, std::memory_order_relaxed);
    // The engine was told of this memory when the Buffer was made.
    std::int64_t ignored = 0;
    host::adjust_external_memory(env, -static_cast<std::int64_t>(record->length), &ignored);
    // The last result of a burst freed: so are the Buffers collected with it.
    if (handed_over_bytes.load(std::memory_order_relaxed) == 0) trim_heap_soon();
  }
  delete record;
}

}  // namespace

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
  // Written and no longer used: the next large result may take it.
  pool_result(memory.release());
  if (failed(s)) return buffer_failed(s, length);
  return buffer;
}

}  // namespace glyph_node
