// The byte module's work on the libuv thread pool: compressAsync and
// decompressAsync, for strings and bytes.
#pragma once

#include <node_api.h>

namespace glyph_node {

// compressAsync(input, callback) / decompressAsync(input, callback).
napi_value compress_async_adapter(napi_env env, napi_callback_info info) noexcept;
napi_value decompress_async_adapter(napi_env env, napi_callback_info info) noexcept;

}  // namespace glyph_node
