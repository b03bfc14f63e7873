// The text module (glyph_codec.node) as Node.js sees it: its table of five
// exports, registered at load, the module entry that turns them into function
// objects for each environment (main thread and every worker), and the five
// adapters. It keeps the plain name node/module because that is where the
// layout puts the registry, the entry, the creators and the adapters of the
// five functions; the byte module (glyph_codec_bytes.node) is
// bytes_module.cc beside it.
#include <array>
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
#include "thread_buffer.h"
#include "transcode.h"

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

// compressText and decompressText read their argument as UTF-16 and make
// their result from UTF-16 or Latin-1: V8 hands those over and takes them
// back with a copy, where UTF-8 costs a transcoding each way. The characters,
// and so every result and error, are the same as by UTF-8 (utf16_from_js
// replaces lone surrogates as the UTF-8 reading does).
//
// Inputs above this many units take the UTF-8 road instead: compression in
// place in one byte buffer needs about half the memory of UTF-16 buffers.
constexpr std::size_t LARGE_TEXT_UNITS = std::size_t{1} << 27;

// Up to this many units, decompression measures and expands in one pass, into
// room for the longest result (MAX_UNITS_PER_UNIT per unit, in the thread's
// kept buffer, of which only what the result covers is touched); above, a
// first pass measures and the result gets exactly its room (npm run bench:
// one pass pays at 1 MB, 1.5 of the shape floor against 1.2).
constexpr std::size_t ONE_PASS_UNITS = std::size_t{1} << 20;

// Arguments and results go through the thread's kept buffers (thread_buffer.h):
// a fresh buffer costs its allocation at 64 B and its page faults at 64 MB.
constexpr Utf16Read COMPRESS_READ{LARGE_TEXT_UNITS, true, true};
constexpr Utf16Read DECOMPRESS_READ{LARGE_TEXT_UNITS, true, false};

napi_value compress_text_adapter(napi_env env, napi_callback_info info) noexcept {
  Result<std::array<napi_value, 1>> args = fetch_arguments<1>(env, info);
  if (!args) return fail(env, args.error());
  Result<Utf16Text> text = utf16_from_js(env, args.value()[0], COMPRESS_READ);
  if (!text) return fail(env, text.error());
  Utf16Text& t = text.value();
  Result<napi_value> result = [&]() -> Result<napi_value> {
    if (!t.units) {
      Result<std::string> bytes = text_from_js(env, args.value()[0]);
      if (!bytes) return std::move(bytes.error());
      std::string& b = bytes.value();
      b.resize(glyph_codec::compress_utf8(b, b.data()));
      return long_text_to_js(env, b);
    }
    // Never longer than its input, so compressed in place.
    const std::size_t length = glyph_codec::compress_utf16(t.units, t.length, t.units);
    return utf16_to_js(env, t.units, length);
  }();
  if (!result) return fail(env, result.error());
  return result.value();
}

// The four ways decompressText makes its result, each named for the text it
// serves; the adapter picks one.

// Past LARGE_TEXT_UNITS the argument crosses as UTF-8 and the result goes back
// the same way.
Result<napi_value> decompress_long_text(napi_env env, napi_value arg, const Utf16Text& t) noexcept {
  Result<std::string> bytes = text_from_js(env, arg);
  if (!bytes) return std::move(bytes.error());
  // Each glyph adds at least its word's length less one byte in units,
  // so this many units at the least: refuse before building a result
  // that no string could hold.
  const std::string& b = bytes.value();
  const std::size_t at_least = t.length + (glyph_codec::decompressed_length_utf8(b) - b.size());
  if (at_least > MAX_STRING_UNITS) return text_too_long(at_least);
  return long_text_to_js(env, glyph_codec::decompress_text(b));
}

// Up to ONE_PASS_UNITS: measure and expand in one pass, into room for the
// longest result, as long as every unit fits Latin-1. No value (and nothing
// thrown) when a unit does not: the caller goes on with the measured ways.
std::optional<Result<napi_value>> decompress_in_one_pass(napi_env env, napi_value arg, const Utf16Text& t,
                                                         std::unique_ptr<unsigned char[]>& owned) noexcept {
  // A Latin-1 result holds no surrogate, so none needed replacing. Far
  // below the string limit.
  unsigned char* out = thread_buffer(BufferUse::Result, glyph_codec::MAX_UNITS_PER_UNIT * t.length, owned);
  const std::size_t length = glyph_codec::try_decompress_utf16_to_latin1(t.units, t.length, out);
  if (length == glyph_codec::NOT_LATIN1) return std::nullopt;
  // No glyph: the result is the argument itself.
  if (length == t.length) return Result<napi_value>(arg);
  return latin1_to_js(env, out, length);
}

// A first pass measures; the result gets exactly its room, as Latin-1 where
// every unit of it fits, else as UTF-16.
Result<napi_value> decompress_measured(napi_env env, napi_value arg, Utf16Text& t,
                                       std::unique_ptr<unsigned char[]>& owned) noexcept {
  t.replaced_surrogates = replace_lone_surrogates(t.units, t.length);
  bool narrow = false;
  const std::size_t length = glyph_codec::decompressed_length_utf16(t.units, t.length, &narrow);
  if (length > MAX_STRING_UNITS) return text_too_long(length);
  // No glyph and nothing replaced: the result is the argument itself.
  if (length == t.length && !t.replaced_surrogates) return arg;
  if (narrow) {
    unsigned char* out = thread_buffer(BufferUse::Result, length, owned);
    glyph_codec::decompress_utf16_to_latin1(t.units, t.length, out);
    t.release();
    return latin1_to_js(env, out, length);
  }
  auto* out = reinterpret_cast<char16_t*>(thread_buffer(BufferUse::Result, length * sizeof(char16_t), owned));
  glyph_codec::decompress_utf16(t.units, t.length, out);
  t.release();
  return utf16_to_js(env, out, length);
}

napi_value decompress_text_adapter(napi_env env, napi_callback_info info) noexcept {
  Result<std::array<napi_value, 1>> args = fetch_arguments<1>(env, info);
  if (!args) return fail(env, args.error());
  const napi_value arg = args.value()[0];
  Result<Utf16Text> text = utf16_from_js(env, arg, DECOMPRESS_READ);
  if (!text) return fail(env, text.error());
  Utf16Text& t = text.value();
  Result<napi_value> result = [&]() -> Result<napi_value> {
    if (!t.units) return decompress_long_text(env, arg, t);
    std::unique_ptr<unsigned char[]> owned;
    if (t.length <= ONE_PASS_UNITS) {
      if (std::optional<Result<napi_value>> done = decompress_in_one_pass(env, arg, t, owned))
        return std::move(*done);
    }
    return decompress_measured(env, arg, t, owned);
  }();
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
