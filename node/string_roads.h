// glyph-codec: how compressText and decompressText read their argument and
// make their result, by the argument's size and contents: the policy of the
// string roads, apart from the module's table and adapters (module.cc).
#pragma once

#include <node_api.h>

#include "errors.h"

namespace glyph_node {

// compressText's and decompressText's work on a fetched argument: its
// refusal, or the result string.
Result<napi_value> compress_string(napi_env env, napi_value arg) noexcept;
Result<napi_value> decompress_string(napi_env env, napi_value arg) noexcept;

}  // namespace glyph_node
