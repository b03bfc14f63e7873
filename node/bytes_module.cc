// The byte module (glyph-codec/bytes): compression and decompression of
// Uint8Arrays and Buffers without any JavaScript string on the way, and the
// same on the libuv thread pool for strings and bytes. A second add-on beside
// the five-function one, made of the same codec and the same export machinery.
// This file holds the synchronous calls and the module's table; its input is
// read in byte_input.cc, its results made in result_buffer.cc and its work on
// the pool done in async_work.cc.
#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include "async_work.h"
#include "backend_facts.h"
#include "byte_input.h"
#include "glyph_codec.h"
#include "host.h"
#include "registry.h"
#include "result_buffer.h"
#include "result_pool.h"

namespace glyph_node {
namespace {

// Compressed into memory as long as the input (compression never makes a
// text longer). A short result is compressed in the thread's kept buffer and
// copied into a Buffer of its exact size; a long one is handed over.
Result<napi_value> compressed_buffer(napi_env env, ByteView in, napi_value) noexcept {
  if (in.size == 0) {
    Result<std::pair<napi_value, char*>> empty = new_buffer(env, 0);
    if (!empty) return std::move(empty.error());
    return empty.value().first;
  }
  if (in.size < HANDED_OVER_FROM) {
    Block owned;
    char* out = reinterpret_cast<char*>(thread_buffer(BufferUse::Result, in.size, owned));
    const std::size_t length = glyph_codec::compress_utf8(in.text(), out);
    void* copied = nullptr;
    napi_value buffer = nullptr;
    const CallStatus s = host::create_buffer_copy(env, length, out, &copied, &buffer);
    if (failed(s)) return buffer_failed(s, length);
    return buffer;
  }
  Block memory = result_block(in.size);
  if (!memory) return buffer_failed(CallStatus::GenericFailure, in.size);
  const std::size_t length = glyph_codec::compress_utf8(in.text(), memory.get());
  return hand_over(env, memory, length);
}

// Measured first, so the Buffer is made at its exact size and written once,
// and a result past the limit is refused before anything is made for it. A
// long one is written into a block, most often one a collected result gave
// back, and handed over.
Result<napi_value> measured_buffer(napi_env env, ByteView in, std::size_t limit) noexcept {
  const std::size_t length = in.size ? glyph_codec::decompressed_length_utf8(in.text()) : 0;
  if (length > limit) return buffer_too_large(env, limit);
  // The input is the caller's own memory or a private copy, so it cannot
  // change between the two passes.
  if (length >= HANDED_OVER_FROM && may_hand_over(length)) {
    Block memory = result_block(length);
    if (!memory) return buffer_failed(CallStatus::GenericFailure, length);
    static_cast<void>(glyph_codec::decompress_utf8(in.text(), memory.get()));
    return hand_over(env, memory, length);
  }
  Result<std::pair<napi_value, char*>> out = new_buffer(env, length);
  if (!out) return std::move(out.error());
  // Writes exactly the `length` bytes measured above.
  if (length != 0) static_cast<void>(glyph_codec::decompress_utf8(in.text(), out.value().second));
  return out.value().first;
}

// A long input is expanded straight into memory of the module's own, most
// often a mapping kept from an earlier result, and handed over: no pass
// that only measures, and no page fault per 4 KiB of a fresh Buffer.
Result<napi_value> decompressed_buffer(napi_env env, ByteView in, napi_value limit_arg) noexcept {
  const std::size_t limit = buffer_limit_from_js(env, limit_arg);
  if (in.size >= ONE_PASS_FROM && in.size <= RESERVED_UP_TO && may_hand_over(in.size) &&
      glyph_codec::decompressed_length_bound_utf8(in.size) <= limit) {
    Block room = result_room(glyph_codec::decompressed_length_bound_utf8(in.size));
    if (room) {
      const std::size_t length = glyph_codec::decompress_utf8(in.text(), room.get());
      return hand_over(env, room, length);
    }
  }
  return measured_buffer(env, in, limit);
}

// compressBytes(bytes) and decompressBytes(bytes, limit): the limit on a
// Buffer's length (buffer.constants.MAX_LENGTH, passed by lib/bytes-codec.js)
// matters only to an expansion.
template <Result<napi_value> (*Operation)(napi_env, ByteView, napi_value)>
napi_value bytes_adapter(napi_env env, napi_callback_info info) noexcept {
  Result<std::array<napi_value, 2>> args = fetch_arguments<2>(env, info);
  if (!args) return fail(env, args.error());
  Result<ByteView> in = bytes_from_js(env, args.value()[0]);
  if (!in) return fail(env, in.error());
  // Shared bytes are copied first: the kernels read their input more than
  // once.
  Block owned;
  Result<napi_value> result = Operation(env, settled_bytes(in.value(), owned), args.value()[1]);
  if (!result) return fail(env, result.error());
  return result.value();
}

napi_value compress_bytes_adapter(napi_env env, napi_callback_info info) noexcept {
  return bytes_adapter<compressed_buffer>(env, info);
}

napi_value decompress_bytes_adapter(napi_env env, napi_callback_info info) noexcept {
  return bytes_adapter<decompressed_buffer>(env, info);
}

// The exports, in the order of the exports object.
constexpr std::array<ExportRow, 4> EXPORTS = {{
    {"compressBytes", "compress_bytes", compress_bytes_adapter},
    {"decompressBytes", "decompress_bytes", decompress_bytes_adapter},
    {"compressAsync", "compress_async", compress_async_adapter},
    {"decompressAsync", "decompress_async", decompress_async_adapter},
}};

static_assert(exports_named(EXPORTS, glyph_facts::BYTES_EXPORTS),
              "the exports differ from lib/backend-facts.json");

const TableRegistration<EXPORTS> registration;

}  // namespace
}  // namespace glyph_node

// The module entry, called once per environment that loads the add-on.
extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return glyph_node::register_exports(env, exports);
}
