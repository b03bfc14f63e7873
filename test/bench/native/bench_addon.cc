// Bench-only add-on, never shipped: the floor that any UTF-8 string-in,
// string-out add-on pays, the shape floor of one (input, output) pair and of
// one byte call, a function that does nothing, the literal multi-pass
// algorithm behind the same boundary, and the codec core timed without any
// boundary.
#define NAPI_VERSION 1
#include <node_api.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cpu_dispatch.h"
#include "glyph_codec.h"
#include "literal_codec.h"

namespace {

napi_value first_arg(napi_env env, napi_callback_info info, napi_value* second = nullptr) {
  size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  if (second) *second = argv[1];
  return argv[0];
}

std::string read_utf8(napi_env env, napi_value v) {
  size_t n = 0;
  napi_get_value_string_utf8(env, v, nullptr, 0, &n);
  std::string s(n + 1, '\0');
  size_t written = 0;
  napi_get_value_string_utf8(env, v, s.data(), n + 1, &written);
  s.resize(written);
  return s;
}

napi_value make_utf8(napi_env env, const std::string& s) {
  napi_value r = nullptr;
  napi_create_string_utf8(env, s.data(), s.size(), &r);
  return r;
}

// Length, then a buffer of length + 1, then a string from those bytes.
napi_value Floor(napi_env env, napi_callback_info info) {
  napi_value v = first_arg(env, info);
  size_t n = 0;
  napi_get_value_string_utf8(env, v, nullptr, 0, &n);
  std::unique_ptr<char[]> buf(new char[n + 1]);
  size_t written = 0;
  napi_get_value_string_utf8(env, v, buf.get(), n + 1, &written);
  napi_value r = nullptr;
  napi_create_string_utf8(env, buf.get(), written, &r);
  return r;
}

// The shape floor of one pair: what reading this input and returning this
// output costs at the least. The input is read the cheapest correct way
// (Latin-1 when every unit fits, else UTF-16) into a fresh buffer, and the
// output is made the cheapest way (Latin-1 when it fits, else UTF-16) from
// units prepared beforehand, as a codec would have them just made.
struct ShapePair {
  bool input_latin1 = false;
  bool output_latin1 = false;
  std::vector<unsigned char> latin1;
  std::u16string units;
};

std::u16string read_units(napi_env env, napi_value v) {
  size_t n = 0;
  napi_get_value_string_utf16(env, v, nullptr, 0, &n);
  std::u16string s(n + 1, u'\0');
  size_t written = 0;
  napi_get_value_string_utf16(env, v, s.data(), n + 1, &written);
  s.resize(written);
  return s;
}

bool fits_latin1(const std::u16string& s) {
  for (char16_t u : s)
    if (u >= 0x100) return false;
  return true;
}

// prepareShape(input, output): the pair, held by an external value.
napi_value PrepareShape(napi_env env, napi_callback_info info) {
  napi_value output = nullptr;
  napi_value input = first_arg(env, info, &output);
  auto* pair = new ShapePair;
  pair->input_latin1 = fits_latin1(read_units(env, input));
  pair->units = read_units(env, output);
  pair->output_latin1 = fits_latin1(pair->units);
  if (pair->output_latin1) {
    pair->latin1.assign(pair->units.begin(), pair->units.end());
    pair->units.clear();
  }
  napi_value r = nullptr;
  napi_create_external(
      env, pair, [](napi_env, void* data, void*) { delete static_cast<ShapePair*>(data); }, nullptr, &r);
  return r;
}

// shape(input, pair): reads `input` and returns the pair's output.
napi_value Shape(napi_env env, napi_callback_info info) {
  napi_value held = nullptr;
  napi_value v = first_arg(env, info, &held);
  void* data = nullptr;
  napi_get_value_external(env, held, &data);
  const auto* pair = static_cast<const ShapePair*>(data);
  size_t n = 0, written = 0;
  // Held until the output is made, as a codec holds its input.
  std::unique_ptr<char[]> bytes;
  std::unique_ptr<char16_t[]> units;
  if (pair->input_latin1) {
    napi_get_value_string_latin1(env, v, nullptr, 0, &n);
    bytes.reset(new char[n + 1]);
    napi_get_value_string_latin1(env, v, bytes.get(), n + 1, &written);
  } else {
    napi_get_value_string_utf16(env, v, nullptr, 0, &n);
    units.reset(new char16_t[n + 1]);
    napi_get_value_string_utf16(env, v, units.get(), n + 1, &written);
  }
  napi_value r = nullptr;
  if (pair->output_latin1) {
    napi_create_string_latin1(env, reinterpret_cast<const char*>(pair->latin1.data()), pair->latin1.size(), &r);
  } else {
    napi_create_string_utf16(env, pair->units.data(), pair->units.size(), &r);
  }
  return r;
}

// bytesShape(input, result): the shape floor of a byte call. Takes the input
// Buffer as such a call does and returns a new Buffer of exactly the
// result's length, made the cheapest way Node-API allows: napi_create_buffer
// and one write of every byte, here a copy of the result made beforehand.
napi_value BytesShape(napi_env env, napi_callback_info info) {
  napi_value result = nullptr;
  napi_value input = first_arg(env, info, &result);
  void* in = nullptr;
  size_t in_length = 0;
  napi_get_buffer_info(env, input, &in, &in_length);
  void* want = nullptr;
  size_t length = 0;
  napi_get_buffer_info(env, result, &want, &length);
  void* out = nullptr;
  napi_value r = nullptr;
  napi_create_buffer(env, length, &out, &r);
  if (length != 0) std::memcpy(out, want, length);
  return r;
}

napi_value Noop(napi_env env, napi_callback_info info) { return first_arg(env, info); }

napi_value LiteralCompress(napi_env env, napi_callback_info info) {
  return make_utf8(env, literal::compress(read_utf8(env, first_arg(env, info))));
}

napi_value LiteralDecompress(napi_env env, napi_callback_info info) {
  return make_utf8(env, literal::decompress(read_utf8(env, first_arg(env, info))));
}

template <typename F>
napi_value time_core(napi_env env, napi_callback_info info, F&& f) {
  napi_value reps_value = nullptr;
  const std::string text = read_utf8(env, first_arg(env, info, &reps_value));
  uint32_t reps = 1;
  napi_get_value_uint32(env, reps_value, &reps);
  size_t sink = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < reps; ++i) sink += f(text).size();
  const auto t1 = std::chrono::steady_clock::now();
  const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
  napi_value r = nullptr;
  // Bytes per nanosecond; `sink` keeps the calls from being optimised away.
  napi_create_double(env, sink ? static_cast<double>(text.size()) * reps / ns : 0.0, &r);
  return r;
}

napi_value CoreCompress(napi_env env, napi_callback_info info) {
  return time_core(env, info, [](const std::string& t) { return glyph_codec::compress_text(t); });
}
napi_value CoreDecompress(napi_env env, napi_callback_info info) {
  return time_core(env, info, [](const std::string& t) { return glyph_codec::decompress_text(t); });
}
napi_value CoreLiteralCompress(napi_env env, napi_callback_info info) {
  return time_core(env, info, [](const std::string& t) { return literal::compress(t); });
}
napi_value CoreLiteralDecompress(napi_env env, napi_callback_info info) {
  return time_core(env, info, [](const std::string& t) { return literal::decompress(t); });
}

// The kernel paths this CPU can run, the detected one first.
napi_value KernelPaths(napi_env env, napi_callback_info) {
  using glyph_codec::KernelPath;
  napi_value list = nullptr;
  napi_create_array(env, &list);
  uint32_t k = 0;
  const KernelPath detected = glyph_codec::detected_kernel_path();
  for (const KernelPath p : {detected, KernelPath::Avx512, KernelPath::Avx2, KernelPath::Sse2, KernelPath::Portable}) {
    if ((k > 0 && p == detected) || static_cast<unsigned>(p) > static_cast<unsigned>(detected)) continue;
    const std::string_view name = glyph_codec::kernel_path_name(p);
    napi_value v = nullptr;
    napi_create_string_utf8(env, name.data(), name.size(), &v);
    napi_set_element(env, list, k++, v);
  }
  return list;
}

// Makes the kernels take the named path ("avx512", "avx2", "sse2", "portable") from now on.
napi_value ForceKernelPath(napi_env env, napi_callback_info info) {
  const std::string name = read_utf8(env, first_arg(env, info));
  bool ok = false;
  for (const auto p : {glyph_codec::KernelPath::Portable, glyph_codec::KernelPath::Sse2, glyph_codec::KernelPath::Avx2,
                       glyph_codec::KernelPath::Avx512})
    if (glyph_codec::kernel_path_name(p) == name) ok = glyph_codec::force_kernel_path(p);
  napi_value r = nullptr;
  napi_get_boolean(env, ok, &r);
  return r;
}

}  // namespace

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  const struct {
    const char* name;
    napi_callback cb;
  } fns[] = {{"floor", Floor},
             {"prepareShape", PrepareShape},
             {"shape", Shape},
             {"bytesShape", BytesShape},
             {"noop", Noop},
             {"literalCompress", LiteralCompress},
             {"literalDecompress", LiteralDecompress},
             {"coreCompress", CoreCompress},
             {"coreDecompress", CoreDecompress},
             {"coreLiteralCompress", CoreLiteralCompress},
             {"coreLiteralDecompress", CoreLiteralDecompress},
             {"kernelPaths", KernelPaths},
             {"forceKernelPath", ForceKernelPath}};
  for (const auto& f : fns) {
    napi_value fn = nullptr;
    napi_create_function(env, f.name, NAPI_AUTO_LENGTH, f.cb, nullptr, &fn);
    napi_set_named_property(env, exports, f.name, fn);
  }
  return exports;
}
