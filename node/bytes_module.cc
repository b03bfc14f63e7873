// The byte module (glyph-codec/bytes): compression and decompression of
// Uint8Arrays and Buffers without any JavaScript string on the way, and the
// same on the libuv thread pool for strings and bytes. A second add-on beside
// the five-function one, made of the same codec and the same export machinery.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "backend_facts.h"
#include "convert.h"
#include "glyph_codec.h"
#include "host.h"
#include "registry.h"
#include "thread_buffer.h"
#include "transcode.h"

namespace glyph_node {
namespace {

// The bytes of a Uint8Array (a Buffer is one), read in place: valid until the
// adapter returns, and only on the JavaScript thread. A detached or empty
// array gives no bytes.
struct ByteView {
  const char* data = nullptr;
  std::size_t size = 0;
  // On a SharedArrayBuffer: another thread may rewrite the bytes while they
  // are read.
  bool shared = false;
  std::string_view text() const noexcept { return size ? std::string_view(data, size) : std::string_view(); }
};

// What a refused argument is, named without running any of the caller's code
// and without looking at its contents, so that refusing costs the same for
// any size.
std::string kind_of(napi_env env, napi_value value) noexcept {
  bool yes = false;
  if (!failed(host::is_typedarray(env, value, &yes)) && yes) {
    napi_typedarray_type type = napi_int8_array;
    std::size_t length = 0;
    if (!failed(host::get_typedarray_info(env, value, &type, &length, nullptr, nullptr, nullptr))) {
      return std::string(typed_array_name(type));
    }
  }
  if (!failed(host::is_dataview(env, value, &yes)) && yes) return "DataView";
  if (!failed(host::is_arraybuffer(env, value, &yes)) && yes) return "ArrayBuffer";
  napi_valuetype type = napi_undefined;
  if (failed(host::type_of(env, value, &type))) return "Unknown";
  return std::string(type_name(type));
}

CallError not_bytes(napi_env env, napi_value value, std::string_view expected) noexcept {
  std::string message(glyph_facts::BYTES_REFUSAL_PREFIX);
  message.append(expected).append(glyph_facts::BYTES_REFUSAL_RECEIVED).append(kind_of(env, value));
  return CallError{CallStatus::InvalidArg, std::move(message)};
}

constexpr std::string_view BYTES = glyph_facts::BYTES_EXPECTED;
constexpr std::string_view TEXT_OR_BYTES = glyph_facts::TEXT_OR_BYTES_EXPECTED;

// A Uint8Array's bytes, or nothing if `value` is no Uint8Array.
Result<std::optional<ByteView>> uint8_array_bytes(napi_env env, napi_value value) noexcept {
  bool is_typed = false;
  CallStatus s = host::is_typedarray(env, value, &is_typed);
  if (failed(s)) return CallError{s, {}};
  if (!is_typed) return std::optional<ByteView>();
  napi_typedarray_type type = napi_int8_array;
  std::size_t length = 0;
  void* data = nullptr;
  napi_value buffer = nullptr;
  s = host::get_typedarray_info(env, value, &type, &length, &data, &buffer, nullptr);
  if (failed(s)) return CallError{s, {}};
  if (type != napi_uint8_array) return std::optional<ByteView>();
  ByteView view;
  if (data != nullptr && length != 0) {
    // A SharedArrayBuffer is no ArrayBuffer to the host; anything it does not
    // call one is treated as shared.
    bool plain = false;
    s = host::is_arraybuffer(env, buffer, &plain);
    if (failed(s)) return CallError{s, {}};
    view = ByteView{static_cast<const char*>(data), length, !plain};
  }
  return std::optional<ByteView>(view);
}

Result<ByteView> bytes_from_js(napi_env env, napi_value value) noexcept {
  Result<std::optional<ByteView>> bytes = uint8_array_bytes(env, value);
  if (!bytes) return std::move(bytes.error());
  if (!bytes.value()) return not_bytes(env, value, BYTES);
  return *bytes.value();
}

CallError buffer_failed(CallStatus s, std::size_t length) noexcept {
  return CallError{s, "Failed to create a Buffer of " + std::to_string(length) + " bytes"};
}

// A new Buffer of `length` bytes, to be written once by the caller.
Result<std::pair<napi_value, char*>> new_buffer(napi_env env, std::size_t length) noexcept {
  void* data = nullptr;
  napi_value buffer = nullptr;
  const CallStatus s = host::create_buffer(env, length, &data, &buffer);
  if (failed(s)) return buffer_failed(s, length);
  return std::pair<napi_value, char*>{buffer, static_cast<char*>(data)};
}

// Memory of the module's own for results and copies. Taken with malloc, not
// operator new, so that a system out of memory fails the call as the host
// fails a Buffer it cannot make, rather than ending the process.
struct FreeBlock {
  void operator()(char* p) const noexcept { std::free(p); }
};
using Block = std::unique_ptr<char[], FreeBlock>;

Block try_block(std::size_t size) noexcept {
#ifdef GLYPH_CODEC_FAULT_INJECTION
  if (fault::allocation_refused(size)) return Block();
#endif
  return Block(static_cast<char*>(std::malloc(size ? size : 1)));
}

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

// Results this short are copied: a copy costs less than an external buffer.
constexpr std::size_t HANDED_OVER_FROM = std::size_t{64} << 10;

// A block of `capacity` bytes, the first `length` of which are the result,
// as a Buffer: handed over without a copy when it is large, else copied. On
// every path the Buffer has exactly `length` bytes.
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

// Compressed into memory as long as the input (compression never makes a
// text longer). A short result is compressed in the thread's kept buffer and
// copied into a Buffer of its exact size; a long one is handed over.
Result<napi_value> compressed_buffer(napi_env env, ByteView in) noexcept {
  if (in.size == 0) {
    Result<std::pair<napi_value, char*>> empty = new_buffer(env, 0);
    if (!empty) return std::move(empty.error());
    return empty.value().first;
  }
  if (in.size < HANDED_OVER_FROM) {
    std::unique_ptr<unsigned char[]> owned;
    char* out = reinterpret_cast<char*>(thread_buffer(BufferUse::Result, in.size, owned));
    const std::size_t length = glyph_codec::compress_utf8(in.text(), out);
    void* copied = nullptr;
    napi_value buffer = nullptr;
    const CallStatus s = host::create_buffer_copy(env, length, out, &copied, &buffer);
    if (failed(s)) return buffer_failed(s, length);
    return buffer;
  }
  Block memory = try_block(in.size);
  if (!memory) return buffer_failed(CallStatus::GenericFailure, in.size);
  const std::size_t length = glyph_codec::compress_utf8(in.text(), memory.get());
  return hand_over(env, memory, length, in.size);
}

// Measured first, so the Buffer is made at its exact size and written once.
Result<napi_value> decompressed_buffer(napi_env env, ByteView in) noexcept {
  const std::size_t length = in.size ? glyph_codec::decompressed_length_utf8(in.text()) : 0;
  Result<std::pair<napi_value, char*>> out = new_buffer(env, length);
  if (!out) return std::move(out.error());
  // Writes exactly the `length` bytes measured above: the input is the
  // caller's own memory or a private copy, so it cannot change in between.
  if (length != 0) static_cast<void>(glyph_codec::decompress_utf8(in.text(), out.value().second));
  return out.value().first;
}

template <Result<napi_value> (*Operation)(napi_env, ByteView)>
napi_value bytes_adapter(napi_env env, napi_callback_info info) noexcept {
  Result<std::array<napi_value, 1>> args = fetch_arguments<1>(env, info);
  if (!args) return fail(env, args.error());
  Result<ByteView> in = bytes_from_js(env, args.value()[0]);
  if (!in) return fail(env, in.error());
  // The kernels read their input more than once (decompression measures it
  // before it writes, compression looks back at what it passed), so bytes
  // that another thread may rewrite are first copied: each pass then sees the
  // same bytes, and no write or read can go past what was measured.
  std::unique_ptr<unsigned char[]> owned;
  if (in.value().shared) {
    unsigned char* copy = thread_buffer(BufferUse::Argument, in.value().size, owned);
    std::memcpy(copy, in.value().data, in.value().size);
    in.value() = ByteView{reinterpret_cast<const char*>(copy), in.value().size};
  }
  Result<napi_value> result = Operation(env, in.value());
  if (!result) return fail(env, result.error());
  return result.value();
}

napi_value compress_bytes_adapter(napi_env env, napi_callback_info info) noexcept {
  return bytes_adapter<compressed_buffer>(env, info);
}

napi_value decompress_bytes_adapter(napi_env env, napi_callback_info info) noexcept {
  return bytes_adapter<decompressed_buffer>(env, info);
}

// ---- Work on the thread pool ------------------------------------------------
//
// A pool thread touches only memory of the module's own, never JavaScript's.
// Bytes take two rounds on the pool: the first makes the memory for their
// copy ready (fresh memory costs a page fault per page, which on the
// JavaScript thread would stall the event loop for tens of milliseconds per
// hundred megabytes), the JavaScript thread then copies the bytes into it, and
// the second round runs the codec. The result is handed over without a copy
// either: it becomes the memory of the result Buffer.

// One asynchronous call, owned by its work: made on the JavaScript thread and
// freed by the last completion, which Node.js runs on the JavaScript thread
// for every queued work, also when the environment (a worker being
// terminated) shuts down.
struct Job {
  napi_async_work work = nullptr;
  napi_ref callback = nullptr;
  napi_ref input = nullptr;  // bytes, until they are copied
  bool decompress = false;
  bool text = false;         // a string in, a string out
  bool copied = false;       // bytes: in `block`, ready for the codec
  std::string data;          // text: the input's copy, then the result
  Block block;               // bytes: the input's copy, then the result
  std::size_t capacity = 0;
  std::size_t length = 0;
  std::size_t refused = 0;   // bytes: the size of memory the system refused
  std::size_t result_units = 0;  // text results: the length in UTF-16 units
};

// Memory of `size` bytes with every page already mapped, or none.
Block ready_memory(std::size_t size) noexcept {
  Block memory = try_block(size);
  if (!memory) return memory;
  volatile char* p = memory.get();
  for (std::size_t i = 0; i < size; i += 4096) p[i] = 0;
  return memory;
}

void run_codec_on_text(Job& job) noexcept {
  if (!job.decompress) {
    // Never longer than its input, so compressed in place.
    job.data.resize(glyph_codec::compress_utf8(job.data, job.data.data()));
    return;
  }
  const std::size_t length = glyph_codec::decompressed_length_utf8(job.data);
  // Each glyph adds at least its word's length less one byte in units:
  // refuse, without building it, a result no string could hold.
  job.result_units = measure_utf8(job.data).units + (length - job.data.size());
  if (job.result_units > MAX_STRING_UNITS) {
    job.data = std::string();
    return;
  }
  std::string out;
  out.resize(length);
  glyph_codec::decompress_utf8(job.data, out.data());
  job.data = std::move(out);
}

void run_codec_on_bytes(Job& job) noexcept {
  const std::string_view in(job.block.get(), job.length);
  if (!job.decompress) {
    job.length = job.length ? glyph_codec::compress_utf8(in, job.block.get()) : 0;
    return;
  }
  const std::size_t length = job.length ? glyph_codec::decompressed_length_utf8(in) : 0;
  Block out = try_block(length);
  if (!out) {
    job.refused = length;
    return;
  }
  if (length) static_cast<void>(glyph_codec::decompress_utf8(in, out.get()));
  job.block = std::move(out);
  job.capacity = job.length = length;
}

void execute_job(napi_env, void* raw) noexcept {
  Job& job = *static_cast<Job*>(raw);
  if (job.text) {
    run_codec_on_text(job);
  } else if (!job.copied) {
    job.block = ready_memory(job.capacity);
    if (!job.block) job.refused = job.capacity;
  } else {
    run_codec_on_bytes(job);
  }
}

// The result of a finished job as a JavaScript value.
Result<napi_value> job_result(napi_env env, Job& job) noexcept {
  if (job.text) {
    if (job.decompress && job.result_units > MAX_STRING_UNITS) return text_too_long(job.result_units);
    return long_text_to_js(env, job.data);
  }
  // Reported as the synchronous call reports a Buffer the host cannot make.
  if (job.refused != 0) return buffer_failed(CallStatus::GenericFailure, job.refused);
  return hand_over(env, job.block, job.length, job.capacity);
}

// A CallError as the Error value that throw_call_error would throw.
napi_value error_value(napi_env env, CallError&& error) noexcept {
  throw_call_error(env, std::move(error));
  bool pending = false;
  if (failed(host::is_exception_pending(env, &pending)) || !pending) return nullptr;
  napi_value thrown = nullptr;
  if (failed(host::get_and_clear_last_exception(env, &thrown))) return nullptr;
  return thrown;
}

void complete_job(napi_env env, napi_status status, void* raw) noexcept;

CallError start_failed(CallStatus s) noexcept {
  return CallError{s, "Failed to start the work on the thread pool"};
}

// Creates and queues the job's next round on the pool.
Result<void> queue_job(napi_env env, Job& job) noexcept {
  static constexpr std::string_view NAMES[2] = {"glyph-codec:compress", "glyph-codec:decompress"};
  const std::string_view name = NAMES[job.decompress ? 1 : 0];
  napi_value resource_name = nullptr;
  CallStatus s = host::create_string_utf8(env, name.data(), name.size(), &resource_name);
  if (failed(s)) return start_failed(s);
  s = host::create_async_work(env, nullptr, resource_name, execute_job, complete_job, &job,
                              &job.work);
  if (failed(s)) {
    job.work = nullptr;
    return start_failed(s);
  }
  s = host::queue_async_work(env, job.work);
  if (failed(s)) {
    host::delete_async_work(env, job.work);
    job.work = nullptr;
    return start_failed(s);
  }
  return {};
}

// Between the rounds of a bytes job: copies the bytes into the memory made
// ready for them.
Result<void> copy_input(napi_env env, Job& job) noexcept {
  napi_value input = nullptr;
  CallStatus s = host::get_reference_value(env, job.input, &input);
  if (failed(s) || input == nullptr) return CallError{failed(s) ? s : CallStatus::GenericFailure, {}};
  Result<std::optional<ByteView>> bytes = uint8_array_bytes(env, input);
  if (!bytes) return std::move(bytes.error());
  // Shrunk or detached meanwhile: what is there now. Grown: fresh memory.
  const ByteView view = bytes.value().value_or(ByteView{});
  if (view.size > job.capacity) {
    job.block = try_block(view.size);
    job.capacity = view.size;
    if (!job.block) return buffer_failed(CallStatus::GenericFailure, view.size);
  }
  if (view.size) std::memcpy(job.block.get(), view.data, view.size);
  job.length = view.size;
  job.copied = true;
  host::delete_reference(env, job.input);
  job.input = nullptr;
  return {};
}

void release_job(napi_env env, Job& job) noexcept {
  if (job.input) host::delete_reference(env, job.input);
  if (job.callback) host::delete_reference(env, job.callback);
  job.input = job.callback = nullptr;
}

void complete_job(napi_env env, napi_status status, void* raw) noexcept {
  std::unique_ptr<Job> job(static_cast<Job*>(raw));
  host::delete_async_work(env, job->work);
  job->work = nullptr;
  CallStatus s = status_from_host(status);
  std::optional<CallError> error;
  if (failed(s)) {
    error.emplace(s, "The work on the thread pool did not run");
  } else if (!job->text && !job->copied && job->refused == 0) {
    Result<void> copied = copy_input(env, *job);
    if (copied) copied = queue_job(env, *job);
    if (copied) {
      job.release();  // the next round's now
      return;
    }
    error.emplace(std::move(copied.error()));
  }

  napi_value callback = nullptr;
  s = host::get_reference_value(env, job->callback, &callback);
  napi_value outcome[2] = {nullptr, nullptr};
  // An environment that is shutting down takes no more calls: the job is
  // freed all the same.
  if (failed(s) || callback == nullptr || failed(host::get_undefined(env, &outcome[0]))) {
    release_job(env, *job);
    return;
  }
  outcome[1] = outcome[0];
  if (error) {
    outcome[0] = error_value(env, std::move(*error));
  } else if (Result<napi_value> result = job_result(env, *job)) {
    outcome[1] = result.value();
  } else {
    outcome[0] = error_value(env, std::move(result.error()));
  }
  release_job(env, *job);
  job.reset();
  if (outcome[0] == nullptr) return;
  napi_value receiver = nullptr;
  if (failed(host::get_undefined(env, &receiver))) return;
  napi_value ignored = nullptr;
  // A callback that throws leaves its exception to Node.js, which reports it
  // as uncaught. The callback stays alive: it is an argument of this call.
  (void)host::call_function(env, receiver, callback, 2, outcome, &ignored);
}

// compressAsync(input, callback) / decompressAsync(input, callback): a string
// is copied here; a Uint8Array is held until the JavaScript thread copies its
// bytes, as soon as memory for them is ready. callback(error, result) is
// called once the pool has run the codec.
template <bool Decompress>
napi_value async_adapter(napi_env env, napi_callback_info info) noexcept {
  Result<std::array<napi_value, 2>> args = fetch_arguments<2>(env, info);
  if (!args) return fail(env, args.error());
  const auto [input, callback] = args.value();

  napi_valuetype type = napi_undefined;
  CallStatus s = host::type_of(env, callback, &type);
  if (failed(s)) {
    CallError error{s, {}};
    return fail(env, error);
  }
  if (type != napi_function) {
    CallError error{CallStatus::InvalidArg, std::string(glyph_facts::CALLBACK_EXPECTED)};
    return fail(env, error);
  }

  auto job = std::make_unique<Job>();
  job->decompress = Decompress;
  s = host::type_of(env, input, &type);
  if (failed(s)) {
    CallError error{s, {}};
    return fail(env, error);
  }
  if (type == napi_string) {
    Result<std::string> text = text_from_js(env, input);
    if (!text) return fail(env, text.error());
    job->text = true;
    job->data = std::move(text.value());
  } else {
    Result<std::optional<ByteView>> bytes = uint8_array_bytes(env, input);
    if (!bytes) return fail(env, bytes.error());
    if (!bytes.value()) {
      CallError error = not_bytes(env, input, TEXT_OR_BYTES);
      return fail(env, error);
    }
    job->capacity = bytes.value()->size;
    s = host::create_reference(env, input, 1, &job->input);
    if (failed(s)) {
      CallError error = start_failed(s);
      return fail(env, error);
    }
  }
  s = host::create_reference(env, callback, 1, &job->callback);
  if (failed(s)) job->callback = nullptr;
  Result<void> queued = failed(s) ? Result<void>(start_failed(s)) : queue_job(env, *job);
  if (!queued) {
    release_job(env, *job);
    return fail(env, queued.error());
  }
  job.release();  // now the work's, freed by complete_job
  napi_value undefined = nullptr;
  host::get_undefined(env, &undefined);
  return undefined;
}

napi_value compress_async_adapter(napi_env env, napi_callback_info info) noexcept {
  return async_adapter<false>(env, info);
}

napi_value decompress_async_adapter(napi_env env, napi_callback_info info) noexcept {
  return async_adapter<true>(env, info);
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
