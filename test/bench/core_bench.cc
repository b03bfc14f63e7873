// The one-pass codec against the literal replace-all passes, compressing and
// decompressing 1 MiB of real prose (the licence texts Debian installs) and
// 1 MiB of real code (npm's own JavaScript). Decompression runs on the
// compressed text, where the glyphs are. Each fast run also reports how many
// times faster it was than the literal run of the same operation and text
// (`x_literal`), and every run its nanoseconds per input byte (`ns_per_B`).
// The fast runs are repeated on every kernel path this CPU can run (`fast`
// is the one it takes, then `fast_avx2`, `fast_sse2`, `fast_portable` below
// it), and
// the context names the CPU, since the speed depends on it.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DGLYPH_CODEC_BENCH=ON -DGLYPH_CODEC_TESTS=OFF
//   cmake --build build-bench --target core_bench && build-bench/test/bench/core_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>

#include "cpu_dispatch.h"
#include "glyph_codec.h"
#include "literal_codec.h"
#include "real_text.h"

namespace {

constexpr std::size_t TEXT_SIZE = std::size_t{1} << 20;

enum class Op { compress, decompress };
enum class Impl { literal, fast };

// "model name" of /proc/cpuinfo where there is one.
std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  return "unknown";
}

struct Text {
  std::string plain;
  std::string compressed;
};

const Text& text(const std::string& name) {
  static const std::map<std::string, Text> texts = [] {
    std::map<std::string, Text> t;
    for (auto [key, plain] : {std::pair{"prose", real_text::licence_prose(TEXT_SIZE)},
                              std::pair{"code", real_text::npm_javascript(TEXT_SIZE)}}) {
      std::string compressed = glyph_codec::compress_text(plain);
      t[key] = {std::move(plain), std::move(compressed)};
    }
    return t;
  }();
  return texts.at(name);
}

std::string apply(Op op, Impl impl, std::string_view input) {
  if (op == Op::compress)
    return impl == Impl::fast ? glyph_codec::compress_text(input) : literal::compress(input);
  return impl == Impl::fast ? glyph_codec::decompress_text(input) : literal::decompress(input);
}

// Seconds per iteration of the latest literal run, by operation and text.
std::map<std::string, double> literal_seconds;

void run(benchmark::State& state, Op op, Impl impl, const std::string& name, glyph_codec::KernelPath path) {
  glyph_codec::force_kernel_path(path);
  const Text& t = text(name);
  const std::string& input = op == Op::compress ? t.plain : t.compressed;
  if (input.empty()) {
    state.SkipWithError("text not found on this machine");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string out = apply(op, impl, input);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  glyph_codec::force_kernel_path(glyph_codec::detected_kernel_path());
  const auto iterations = static_cast<double>(state.iterations());
  const double bytes = static_cast<double>(input.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
  const double seconds = took.count() / iterations;
  state.counters["ns_per_B"] = seconds * 1e9 / bytes;
  const std::string key = std::string(op == Op::compress ? "compress/" : "decompress/") + name;
  if (impl == Impl::literal) {
    literal_seconds[key] = seconds;
  } else if (const auto lit = literal_seconds.find(key); lit != literal_seconds.end()) {
    // Against the literal run, which every path shares.
    state.counters["x_literal"] = lit->second / seconds;
  }
}

// Literal before fast, so that each fast run can report its speed-up.
const bool registered = [] {
  using glyph_codec::KernelPath;
  benchmark::AddCustomContext("cpu_model", cpu_model());
  const KernelPath detected = glyph_codec::detected_kernel_path();
  benchmark::AddCustomContext("kernel_path", std::string(glyph_codec::kernel_path_name(detected)));
  for (const char* name : {"prose", "code"})
    for (const Op op : {Op::compress, Op::decompress}) {
      const std::string base = std::string(op == Op::compress ? "compress/" : "decompress/") + name;
      benchmark::RegisterBenchmark((base + "/literal").c_str(), run, op, Impl::literal, std::string(name), detected)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((base + "/fast").c_str(), run, op, Impl::fast, std::string(name), detected)
          ->Unit(benchmark::kMillisecond);
      for (const KernelPath path : {KernelPath::Avx512, KernelPath::Avx2, KernelPath::Sse2, KernelPath::Portable}) {
        if (path == detected || static_cast<unsigned>(path) > static_cast<unsigned>(detected)) continue;
        const std::string label = base + "/fast_" + std::string(glyph_codec::kernel_path_name(path));
        benchmark::RegisterBenchmark(label.c_str(), run, op, Impl::fast, std::string(name), path)
            ->Unit(benchmark::kMillisecond);
      }
    }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
