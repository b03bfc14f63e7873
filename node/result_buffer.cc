// The byte module's results: Buffers, blocks of its own, and their handover.
#include "result_buffer.h"

#include <cstdint>
#include <string>

#include "host.h"

namespace glyph_node {
namespace {

// A block handed to the host as a Buffer's memory. The host may run the
// finalizer although it then fails (Node.js does so at once for a length
// past buffer.constants.MAX_LENGTH, and an ArrayBuffer it made before failing
// runs it when collected), so the block is the finalizer's only once the
// Buffer exists: until `adopted` is set the finalizer frees the record alone
// and the memory stays with the caller.
struct HandedOver {
  std::size_t capacity = 0;
  bool adopted = false;
};

void free_block(napi_env env, void* data, void* hint) noexcept {
  auto* record = static_cast<HandedOver*>(hint);
  if (record->adopted) {
    std::free(data);
    // The engine was told of this memory when the Buffer was made.
    std::int64_t ignored = 0;
    host::adjust_external_memory(env, -static_cast<std::int64_t>(record->capacity), &ignored);
  }
  delete record;
}

}  // namespace

CallError buffer_failed(CallStatus s, std::size_t length) noexcept {
  return CallError{s, "Failed to create a Buffer of " + std::to_string(length) + " bytes"};
}

Result<std::pair<napi_value, char*>> new_buffer(napi_env env, std::size_t length) noexcept {
  void* data = nullptr;
  napi_value buffer = nullptr;
  const CallStatus s = host::create_buffer(env, length, &data, &buffer);
  if (failed(s)) return buffer_failed(s, length);
  return std::pair<napi_value, char*>{buffer, static_cast<char*>(data)};
}

Block try_block(std::size_t size) noexcept {
#ifdef GLYPH_CODEC_FAULT_INJECTION
  if (fault::allocation_refused(size)) return Block();
#endif
  return Block(static_cast<char*>(std::malloc(size ? size : 1)));
}

Result<napi_value> hand_over(napi_env env, Block& memory, std::size_t length,
                             std::size_t capacity) noexcept {
  napi_value buffer = nullptr;
  if (length >= HANDED_OVER_FROM) {
    auto* record = new HandedOver{capacity, false};
    const CallStatus s =
        host::create_external_buffer(env, length, memory.get(), free_block, record, &buffer);
    if (!failed(s)) {
      record->adopted = true;
      memory.release();  // now the Buffer's, freed by free_block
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
