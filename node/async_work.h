// The byte module's work on the libuv thread pool: compressAsync and
// decompressAsync, for strings and bytes.
#pragma once

#include <node_api.h>

namespace glyph_node {

// compressAsync(input, callback) / decompressAsync(input, callback).
napi_value compress_async_adapter(napi_env env, napi_callback_info info) noexcept;
napi_value decompress_async_adapter(napi_env env, napi_callback_info info) noexcept;

// Once no job is in flight and enough has been coded since the last time,
// gives the heap's free memory back to the system, on a thread of its own.
// Called when the last result handed over is freed.
void trim_heap_soon() noexcept;

}  // namespace glyph_node
