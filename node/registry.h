// glyph-codec: the machinery every native module of the package is made of.
//
// A module is one table of exports, each row naming the JavaScript function,
// the native operation it runs (named in the creator's failure message) and
// the adapter that serves it. Registering the table at load fills the
// library's ExportRegistry in table order, one ExportEntry per row, whose
// creator is the row's `*_js_function` (js_function<TABLE, I>); the module
// entry then turns the registry into function objects for each environment.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "convert.h"
#include "host.h"

namespace glyph_node {

// One export of a module. The names point at NUL-terminated literals.
struct ExportRow {
  std::string_view js_name;
  std::string_view native_name;
  napi_callback adapter;
};

// Whether a table's JavaScript names are `names`, in order: the tables are
// checked at compile time against the list that the JavaScript side reads.
template <std::size_t N, std::size_t M>
constexpr bool exports_named(const std::array<ExportRow, N>& table,
                             const std::array<std::string_view, M>& names) noexcept {
  if (N != M) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i].js_name != names[i]) return false;
  }
  return true;
}

using Creator = Result<napi_value> (*)(napi_env);

struct ExportEntry {
  std::string_view js_name;  // points at a NUL-terminated literal
  Creator creator;
};

// One per library, filled at load and only read afterwards. Never destroyed:
// a worker may still be entering the module while the process exits.
class ExportRegistry {
 public:
  static ExportRegistry& instance() noexcept {
    static ExportRegistry* const registry = new ExportRegistry();
    return *registry;
  }

  void add(ExportEntry entry) noexcept {
    std::unique_lock lock(mutex_);
    entries_.push_back(entry);
  }

  // Runs `visit` on every entry in registration order under the write lock,
  // so the export loops of two environments never overlap.
  template <typename Visit>
  void visit_exclusively(Visit&& visit) noexcept {
    std::unique_lock lock(mutex_);
    for (const ExportEntry& entry : entries_) visit(entry);
  }

 private:
  std::shared_mutex mutex_;
  std::vector<ExportEntry> entries_;
};

// A function object named `js_name` calling `adapter`; its failure names the
// native operation.
Result<napi_value> create_export_function(napi_env env, std::string_view js_name,
                                          napi_callback adapter,
                                          std::string_view native_name) noexcept;

// The creator of row I of TABLE.
template <const auto& TABLE, std::size_t I>
Result<napi_value> js_function(napi_env env) noexcept {
  return create_export_function(env, TABLE[I].js_name, TABLE[I].adapter, TABLE[I].native_name);
}

// Load-time registration of a whole table, in its order. Define one per
// module as a namespace-scope constant: it runs with the library's static
// initialisers, before Node.js can call the module entry.
template <const auto& TABLE>
struct TableRegistration {
  TableRegistration() noexcept {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (ExportRegistry::instance().add(ExportEntry{TABLE[I].js_name, &js_function<TABLE, I>}), ...);
    }(std::make_index_sequence<TABLE.size()>());
  }
};

// The body of a module entry: behind the first-entry gate, sets every
// registered export on `exports`, in order. A failed export does not stop the
// others; the first failure stays pending (throw_call_error rethrows a pending
// exception and drops the new error), so `require` throws it after the entry
// has returned the exports object.
napi_value register_exports(napi_env env, napi_value exports) noexcept;

// Throws `error` and gives the null value an adapter returns after a failure.
napi_value fail(napi_env env, CallError& error) noexcept;

// Fetches exactly N arguments: missing ones arrive as `undefined`, extra ones
// are not fetched. The receiver and the reported count are not used.
template <std::size_t N>
Result<std::array<napi_value, N>> fetch_arguments(napi_env env, napi_callback_info info) noexcept {
  std::size_t argc = N;
  std::array<napi_value, N> argv{};
  napi_value receiver = nullptr;
  const CallStatus s = host::get_cb_info(env, info, &argc, argv.data(), &receiver, nullptr);
  if (s != CallStatus::Ok) return CallError{s, "Failed to initialize napi function call."};
  return argv;
}

}  // namespace glyph_node
