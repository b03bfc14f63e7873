// Work on the thread pool.
//
// A pool thread touches only memory of the module's own, never JavaScript's.
// Bytes take two rounds on the pool: the first makes the memory for their
// copy ready (fresh memory costs a page fault per page, which on the
// JavaScript thread would stall the event loop in proportion to the size),
// the JavaScript thread then copies the bytes into it, and
// the second round runs the codec. The result is handed over without a copy
// either: it becomes the memory of the result Buffer.
#include "async_work.h"

#if defined(__GLIBC__)
#include <malloc.h>
#include <pthread.h>
#endif

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "backend_facts.h"
#include "byte_input.h"
#include "convert.h"
#include "glyph_codec.h"
#include "host.h"
#include "registry.h"
#include "result_buffer.h"
#include "result_pool.h"
#include "transcode.h"

namespace glyph_node {
namespace {

// Jobs queued and not yet freed, over every environment.
std::atomic<std::size_t> jobs_in_flight{0};

// One asynchronous call, owned by its work: made on the JavaScript thread and
// freed by the last completion, which Node.js runs on the JavaScript thread
// for every queued work, also when the environment (a worker being
// terminated) shuts down.
struct Job {
  ~Job() {
    if (counted) jobs_in_flight.fetch_sub(1, std::memory_order_relaxed);
  }
  bool counted = false;      // in jobs_in_flight
  napi_async_work work = nullptr;
  napi_ref callback = nullptr;
  napi_ref input = nullptr;  // bytes, until they are copied
  bool decompress = false;
  bool text = false;         // a string in, a string out
  bool copied = false;       // bytes: in `block`, ready for the codec
  // The input's copy, then the result: bytes, or a text's UTF-8 and then its
  // Latin-1 form. Every large block of a job is a mapping of its own, so its
  // memory is the system's again when the job ends.
  Block block;
  std::size_t capacity = 0;
  std::size_t length = 0;
  std::size_t refused = 0;   // the size of memory the system refused
  std::size_t limit = ~std::size_t{0};  // the most bytes a result Buffer may hold
  bool too_large = false;    // bytes: the result is past `limit`, and was not made
  std::uintptr_t id = 0;     // where the caller may cancel it: its key in live_jobs
  bool cancelled = false;    // by the caller: nothing more is made, and no call back
  std::size_t result_units = 0;  // text results: the length in UTF-16 units
  // Text results in the form the engine takes as it is, made on the pool:
  // from UTF-8 the engine decodes at a fraction of the speed of a copy, and
  // on the JavaScript thread. Latin-1 in `block`, or UTF-16 here.
  bool latin1 = false;
  Block units;

  std::string_view bytes() const noexcept {
    return length ? std::string_view(block.get(), length) : std::string_view();
  }
};

// The text result as Latin-1 bytes (in place: never longer than the UTF-8)
// or as UTF-16 units.
void transcode_result(Job& job) noexcept {
  const Utf16Measure measure = measure_utf8(job.bytes());
  job.result_units = measure.units;
  if (measure.latin1) {
    utf8_to_latin1(job.bytes(), reinterpret_cast<unsigned char*>(job.block.get()));
    job.length = measure.units;
    job.latin1 = true;
    return;
  }
  job.units = try_block(measure.units * sizeof(char16_t));
  if (!job.units) {
    job.refused = measure.units * sizeof(char16_t);
  } else {
    // Blocks are aligned for any type.
    utf8_to_utf16(job.bytes(), reinterpret_cast<char16_t*>(job.units.get()));
  }
  job.block.reset();
  job.length = 0;
}

void run_codec_on_text(Job& job) noexcept {
  if (!job.decompress) {
    // Never longer than its input, so compressed in place.
    job.length = job.length ? glyph_codec::compress_utf8(job.bytes(), job.block.get()) : 0;
    transcode_result(job);
    return;
  }
  const std::size_t length = glyph_codec::decompressed_length_utf8(job.bytes());
  // Each glyph adds at least its word's length less one byte in units:
  // refuse, without building it, a result no string could hold.
  job.result_units = measure_utf8(job.bytes()).units + (length - job.length);
  if (job.result_units > MAX_STRING_UNITS) {
    job.block.reset();
    job.length = 0;
    return;
  }
  Block out = try_block(length);
  if (!out) {
    job.refused = length;
    job.block.reset();
    return;
  }
  // The job's own copy of the text: what was measured is what is written.
  if (length) static_cast<void>(glyph_codec::decompress_utf8(job.bytes(), out.get()));
  job.block = std::move(out);
  job.length = length;
  transcode_result(job);
}

void run_codec_on_bytes(Job& job) noexcept {
  const std::string_view in(job.block.get(), job.length);
  if (!job.decompress) {
    job.length = job.length ? glyph_codec::compress_utf8(in, job.block.get()) : 0;
    return;
  }
  // Long inputs are expanded in one pass into room for their largest
  // expansion, as decompressBytes does; the rest are measured first.
  Block out;
  std::size_t length = 0;
  if (job.length >= ONE_PASS_FROM && job.length <= RESERVED_UP_TO &&
      glyph_codec::decompressed_length_bound_utf8(job.length) <= job.limit) {
    out = result_room(glyph_codec::decompressed_length_bound_utf8(job.length));
    if (out) length = glyph_codec::decompress_utf8(in, out.get());
  }
  if (!out) {
    length = job.length ? glyph_codec::decompressed_length_utf8(in) : 0;
    // Refused as the synchronous call refuses it: measured, never made.
    if (length > job.limit) {
      job.too_large = true;
      job.block.reset();
      return;
    }
    out = result_block(length);
    if (!out) {
      job.refused = length;
      return;
    }
    if (length) static_cast<void>(glyph_codec::decompress_utf8(in, out.get()));
  }
  job.block = std::move(out);
  job.length = length;
}

void execute_job(napi_env, void* raw) noexcept {
  Job& job = *static_cast<Job*>(raw);
  if (job.text) {
    run_codec_on_text(job);
  } else if (!job.copied) {
    job.block = ready_result_block(job.capacity);
    if (!job.block) job.refused = job.capacity;
  } else {
    run_codec_on_bytes(job);
  }
}

// The result of a finished job as a JavaScript value.
Result<napi_value> job_result(napi_env env, Job& job) noexcept {
  if (job.text) {
    if (job.result_units > MAX_STRING_UNITS) return text_too_long(job.result_units);
    // As the synchronous calls report memory they cannot get, but as a
    // rejection: the process goes on.
    if (job.refused != 0) {
      return CallError{CallStatus::GenericFailure,
                       "memory allocation of " + std::to_string(job.refused) + " bytes failed"};
    }
    if (job.latin1) return latin1_to_js(env, reinterpret_cast<const unsigned char*>(job.block.get()), job.result_units);
    return utf16_to_js(env, reinterpret_cast<const char16_t*>(job.units.get()), job.result_units);
  }
  if (job.too_large) return buffer_too_large(env, job.limit);
  // Reported as the synchronous call reports a Buffer the host cannot make.
  if (job.refused != 0) return buffer_failed(CallStatus::GenericFailure, job.refused);
  return hand_over(env, job.block, job.length);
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

// A string's UTF-8 form into the job's block, read as text_from_js reads it
// (a refusal is text_from_js's own).
Result<void> read_text(napi_env env, napi_value input, Job& job) noexcept {
  std::size_t length = 0;
  if (failed(host::get_value_string_utf8(env, input, nullptr, 0, &length))) {
    Result<std::string> refused = text_from_js(env, input);
    if (!refused) return std::move(refused.error());
    return CallError{CallStatus::GenericFailure, {}};
  }
  job.block = try_block(length + 1);
  if (!job.block) {
    return CallError{CallStatus::GenericFailure,
                     "memory allocation of " + std::to_string(length + 1) + " bytes failed"};
  }
  std::size_t written = 0;
  if (failed(host::get_value_string_utf8(env, input, job.block.get(), length + 1, &written))) {
    job.block.reset();
    Result<std::string> refused = text_from_js(env, input);
    if (!refused) return std::move(refused.error());
    return CallError{CallStatus::GenericFailure, {}};
  }
  job.length = written < length ? written : length;
  job.block.written(job.length);
  return {};
}

// The heap's memory given back to the system once a burst of large calls
// has ended. The codec's own blocks are mappings that go back as they are
// freed, but the host's memory around the calls (the Buffers of request
// bodies, their copies) comes from the heap, which keeps what it is given
// back for its own later use: after a burst that is the peak of the whole
// burst. A trim gives back its free pages. It runs on a thread of its own,
// where its cost stalls no event loop, when the collector has freed the
// last result Buffer handed over (and with it the Buffers that died with
// it), no job is in flight, and at least TRIM_AFTER bytes have been coded
// since the last one.
std::atomic<std::size_t> coded_since_trim{0};
std::atomic<bool> trim_queued{false};
constexpr std::size_t TRIM_AFTER = std::size_t{64} << 20;

#if defined(__GLIBC__)
void* trim_heap(void*) noexcept {
  ::malloc_trim(0);
  trim_queued.store(false, std::memory_order_release);
  return nullptr;
}
#endif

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

// The jobs a caller may still cancel, by id. Only the JavaScript thread of a
// job's environment adds, finds or removes it, and only that thread frees a
// job, so a job found here stays valid until that thread returns; the lock
// guards the map alone, which every environment shares. A cancel function
// names its job by id, never by address: it may be called after the job is
// gone, and then finds nothing.
std::mutex live_jobs_mutex;
std::unordered_map<std::uintptr_t, Job*>& live_jobs() noexcept {
  static auto* const jobs = new std::unordered_map<std::uintptr_t, Job*>();
  return *jobs;
}
std::atomic<std::uintptr_t> last_job_id{0};

void track_job(Job& job) noexcept {
  job.id = last_job_id.fetch_add(1, std::memory_order_relaxed) + 1;
  if (job.id == 0) job.id = last_job_id.fetch_add(1, std::memory_order_relaxed) + 1;
  std::lock_guard<std::mutex> lock(live_jobs_mutex);
  live_jobs().emplace(job.id, &job);
}

Job* find_job(std::uintptr_t id) noexcept {
  std::lock_guard<std::mutex> lock(live_jobs_mutex);
  const auto found = live_jobs().find(id);
  return found == live_jobs().end() ? nullptr : found->second;
}

// cancel(): the job is dropped if it is still queued; if it runs, it runs to
// its end and its result is dropped. The callback is never called. Does
// nothing once the job has called back.
napi_value cancel_job_adapter(napi_env env, napi_callback_info info) noexcept {
  std::size_t argc = 0;
  void* data = nullptr;
  napi_value undefined = nullptr;
  host::get_undefined(env, &undefined);
  if (failed(host::get_cb_info(env, info, &argc, nullptr, nullptr, &data))) return undefined;
  Job* job = find_job(reinterpret_cast<std::uintptr_t>(data));
  if (job != nullptr && !job->cancelled) {
    job->cancelled = true;
    // Refused once the pool has taken the work: it then completes as usual.
    if (job->work != nullptr) (void)host::cancel_async_work(env, job->work);
  }
  return undefined;
}

void release_job(napi_env env, Job& job) noexcept {
  if (job.id != 0) {
    std::lock_guard<std::mutex> lock(live_jobs_mutex);
    live_jobs().erase(job.id);
    job.id = 0;
  }
  if (job.input) host::delete_reference(env, job.input);
  if (job.callback) host::delete_reference(env, job.callback);
  job.input = job.callback = nullptr;
}

void complete_job(napi_env env, napi_status status, void* raw) noexcept {
  std::unique_ptr<Job> job(static_cast<Job*>(raw));
  host::delete_async_work(env, job->work);
  job->work = nullptr;
  // Cancelled (dropped from the queue, or run to its end): the caller has
  // settled it already.
  if (job->cancelled) {
    release_job(env, *job);
    return;
  }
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

// compressAsync(input, callback, limit, cancellable) / decompressAsync(...):
// a string is copied here; a Uint8Array is held until the JavaScript thread
// copies its bytes, as soon as memory for them is ready. callback(error,
// result) is called once the pool has run the codec. `limit` is the most
// bytes a result Buffer may hold (buffer.constants.MAX_LENGTH; without it the
// host refuses a longer one only once it is made). With `cancellable` true
// the call returns a function that cancels the job (cancel_job_adapter),
// else undefined.
template <bool Decompress>
napi_value async_adapter(napi_env env, napi_callback_info info) noexcept {
  Result<std::array<napi_value, 4>> args = fetch_arguments<4>(env, info);
  if (!args) return fail(env, args.error());
  const auto [input, callback, limit, cancellable] = args.value();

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
    if (Result<void> read = read_text(env, input, *job); !read) return fail(env, read.error());
    job->text = true;
  } else {
    Result<std::optional<ByteView>> bytes = uint8_array_bytes(env, input);
    if (!bytes) return fail(env, bytes.error());
    if (!bytes.value()) {
      CallError error = not_bytes(env, input, TEXT_OR_BYTES);
      return fail(env, error);
    }
    job->capacity = bytes.value()->size;
    job->limit = buffer_limit_from_js(env, limit);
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
  job->counted = true;
  jobs_in_flight.fetch_add(1, std::memory_order_relaxed);
  coded_since_trim.fetch_add(job->capacity + job->length, std::memory_order_relaxed);
  Job& queued_job = *job.release();  // now the work's, freed by complete_job
  napi_value result = nullptr;
  host::get_undefined(env, &result);
  bool wants_cancel = false;
  if (!failed(host::get_value_bool(env, cancellable, &wants_cancel)) && wants_cancel) {
    track_job(queued_job);
    static constexpr std::string_view NAME = "cancel";
    napi_value cancel = nullptr;
    // Without the function the job runs on: the caller drops its result.
    if (!failed(host::create_function(env, NAME.data(), NAME.size(), cancel_job_adapter,
                                      reinterpret_cast<void*>(queued_job.id), &cancel))) {
      result = cancel;
    }
  }
  return result;
}

}  // namespace

void trim_heap_soon() noexcept {
#if defined(__GLIBC__)
  if (jobs_in_flight.load(std::memory_order_relaxed) != 0) return;
  if (coded_since_trim.load(std::memory_order_relaxed) < TRIM_AFTER) return;
  if (trim_queued.exchange(true, std::memory_order_acquire)) return;
  coded_since_trim.store(0, std::memory_order_relaxed);
  // A thread of its own, not the pool: the collection that frees the last
  // result may run as its environment ends, when no work can be queued.
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attributes) == 0) {
    started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_create(&thread, &attributes, trim_heap, nullptr) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!started) trim_queued.store(false, std::memory_order_release);
#endif
}

napi_value compress_async_adapter(napi_env env, napi_callback_info info) noexcept {
  return async_adapter<false>(env, info);
}

napi_value decompress_async_adapter(napi_env env, napi_callback_info info) noexcept {
  return async_adapter<true>(env, info);
}

}  // namespace glyph_node
