// The text module (glyph_codec.node) as Node.js sees it: its table of five
// exports, registered at load, the module entry that turns them into function
// objects for each environment (main thread and every worker), and the five
// adapters. The string roads of compressText and decompressText are in
// string_roads.cc; the byte module (glyph_codec_bytes.node) is
// bytes_module.cc beside it.
#include <array>
#include <cstring>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend_facts.h"
#include "convert.h"
#include "glyph_codec.h"
#include "host.h"
#include "registry.h"
#include "string_roads.h"

namespace glyph_node {
namespace {

// The shape of every text adapter: fetch, convert each argument in order
// (the first refusal ends the call), run the operation, convert back.
template <std::size_t N, typename Operation>
napi_value text_adapter(napi_env env, napi_callback_info info, Operation operation) noexcept {
  Result<std::array<napi_value, N>> args = fetch_arguments<N>(env, info);
  if (!args) return fail(env, args.error());
  std::array<std::string, N> texts;
  for (std::size_t i = 0; i < N; ++i) {
    Result<std::string> text = text_from_js(env, args.value()[i]);
    if (!text) return fail(env, text.error());
    texts[i] = std::move(text.value());
  }
  Result<napi_value> result = operation(env, texts);
  if (!result) return fail(env, result.error());
  return result.value();
}

napi_value estimate_tokens_adapter(napi_env env, napi_callback_info info) noexcept {
  return text_adapter<1>(env, info, [](napi_env e, const std::array<std::string, 1>& t) {
    return uint32_to_js(e, glyph_codec::estimate_tokens(t[0]));
  });
}

napi_value calculate_compression_ratio_adapter(napi_env env, napi_callback_info info) noexcept {
  return text_adapter<2>(env, info, [](napi_env e, const std::array<std::string, 2>& t) {
    return double_to_js(e, glyph_codec::calculate_compression_ratio(t[0], t[1]));
  });
}

// Builds { version, backend, capabilities: [3 strings] }, converting each
// value just before it is stored. Takes no arguments, so never fetches any.
Result<napi_value> compression_info_to_js(napi_env env) noexcept {
  const glyph_codec::CompressionInfo info = glyph_codec::get_compression_info();
  Result<napi_value> object = new_object(env);
  if (!object) return object;
  const std::pair<std::string_view, const std::string&> fields[] = {
      {"version", info.version},
      {"backend", info.backend},
  };
  for (const auto& [name, text] : fields) {
    Result<napi_value> value = text_to_js(env, text);
    if (!value) return value;
    if (Result<void> set = set_property(env, object.value(), name, value.value()); !set) {
      return std::move(set.error());
    }
  }
  const auto count = static_cast<std::uint32_t>(info.capabilities.size());
  Result<napi_value> array = new_array(env, count);
  if (!array) return array;
  for (std::uint32_t i = 0; i < count; ++i) {
    Result<napi_value> value = text_to_js(env, info.capabilities[i]);
    if (!value) return value;
    if (Result<void> set = set_element(env, array.value(), i, value.value()); !set) {
      return std::move(set.error());
    }
  }
  if (Result<void> set = set_property(env, object.value(), "capabilities", array.value()); !set) {
    return std::move(set.error());
  }
  return object;
}

napi_value get_compression_info_adapter(napi_env env, napi_callback_info) noexcept {
  Result<napi_value> object = compression_info_to_js(env);
  if (!object) return fail(env, object.error());
  return object.value();
}

napi_value compress_text_adapter(napi_env env, napi_callback_info info) noexcept {
  Result<std::array<napi_value, 1>> args = fetch_arguments<1>(env, info);
  if (!args) return fail(env, args.error());
  Result<napi_value> result = compress_string(env, args.value()[0]);
  if (!result) return fail(env, result.error());
  return result.value();
}

napi_value decompress_text_adapter(napi_env env, napi_callback_info info) noexcept {
  Result<std::array<napi_value, 1>> args = fetch_arguments<1>(env, info);
  if (!args) return fail(env, args.error());
  Result<napi_value> result = decompress_string(env, args.value()[0]);
  if (!result) return fail(env, result.error());
  return result.value();
}

// The exports, in the order of the exports object: JavaScript name, the
// codec operation its creator's failure names, adapter.
constexpr std::array<ExportRow, 5> EXPORTS = {{
    {"compressText", "compress_text", compress_text_adapter},
    {"decompressText", "decompress_text", decompress_text_adapter},
    {"estimateTokens", "estimate_tokens", estimate_tokens_adapter},
    {"getCompressionInfo", "get_compression_info", get_compression_info_adapter},
    {"calculateCompressionRatio", "calculate_compression_ratio",
     calculate_compression_ratio_adapter},
}};

static_assert(exports_named(EXPORTS, glyph_facts::TEXT_EXPORTS),
              "the exports differ from lib/backend-facts.json");

const TableRegistration<EXPORTS> registration;

}  // namespace
}  // namespace glyph_node

// The module entry, called once per environment that loads the add-on.
extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return glyph_node::register_exports(env, exports);
}
