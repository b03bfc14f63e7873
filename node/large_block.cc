#include "large_block.h"

#if defined(__linux__)
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>

#include "host.h"

namespace glyph_node {

LargeBlock::LargeBlock(std::size_t bytes) noexcept : size_(bytes ? bytes : 1) {
#if defined(__linux__)
  bool refused = false;
#ifdef GLYPH_CODEC_FAULT_INJECTION
  refused = fault::allocation_refused(size_);
#endif
  void* p = refused ? MAP_FAILED
                    : ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) {
    data_ = static_cast<unsigned char*>(p);
    mapped_ = true;
    return;
  }
#endif
  // The heap; where the mapping failed, operator new reports the failure.
  data_ = new unsigned char[size_];
}

LargeBlock LargeBlock::reserve(std::size_t bytes) noexcept {
  LargeBlock block;
#if defined(__linux__)
#ifdef GLYPH_CODEC_FAULT_INJECTION
  if (fault::allocation_refused(bytes)) return block;
#endif
  // Not counted against the commit limit: most of it is never written.
  void* p = ::mmap(nullptr, bytes ? bytes : 1, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return block;
  block.data_ = static_cast<unsigned char*>(p);
  block.size_ = bytes ? bytes : 1;
  block.mapped_ = true;
#else
  (void)bytes;
#endif
  return block;
}

LargeBlock& LargeBlock::operator=(LargeBlock&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = other.data_;
    size_ = other.size_;
    mapped_ = other.mapped_;
    other.data_ = nullptr;
  }
  return *this;
}

void LargeBlock::reset() noexcept {
  if (!data_) return;
#if defined(__linux__)
  if (mapped_) {
    ::munmap(data_, size_);
    data_ = nullptr;
    return;
  }
#endif
  delete[] data_;
  data_ = nullptr;
}

#if defined(__linux__)
namespace {

using ExternalString = napi_status (*)(napi_env, void*, std::size_t, napi_finalize, void*, napi_value*, bool*);

struct ExternalStrings {
  ExternalString latin1 = nullptr;
  ExternalString utf16 = nullptr;
};

// The host's own functions, from the process that loaded the add-on. Both
// take (env, chars, length, finalizer, hint, result, copied).
const ExternalStrings& host_external_strings() noexcept {
  static const ExternalStrings found = [] {
    ExternalStrings f;
    f.latin1 = reinterpret_cast<ExternalString>(::dlsym(RTLD_DEFAULT, "node_api_create_external_string_latin1"));
    f.utf16 = reinterpret_cast<ExternalString>(::dlsym(RTLD_DEFAULT, "node_api_create_external_string_utf16"));
    if (!f.latin1 || !f.utf16) f = ExternalStrings{};
    return f;
  }();
  return found;
}

// What the finalizer of a handed-over block needs. The block becomes the
// string's only once the host has made the string without a copy: a host
// that copies runs the finalizer at once or later, and then the block is
// still the caller's, so the finalizer frees the record alone.
struct Adopted {
  std::size_t size = 0;       // of the mapping
  std::size_t accounted = 0;  // what the engine was told of: the string's pages
  bool adopted = false;
};

// Runs when the engine collects the string, maybe during a collection, or
// with no environment as the environment ends: it only takes back what the
// engine was told of, which never starts a collection.
void free_adopted(napi_env env, void* data, void* hint) noexcept {
  auto* record = static_cast<Adopted*>(hint);
  if (record->adopted) {
    ::munmap(data, record->size);
    std::int64_t ignored = 0;
    if (env) host::adjust_external_memory(env, -static_cast<std::int64_t>(record->accounted), &ignored);
  }
  delete record;
}

}  // namespace

bool external_strings() noexcept { return host_external_strings().latin1 != nullptr; }

std::optional<napi_value> adopt_block(napi_env env, LargeBlock& block, std::size_t length, bool utf16) noexcept {
  const ExternalStrings& host = host_external_strings();
  if (!host.latin1 || !block.mapped_) return std::nullopt;
  // Pages past the string may have held the argument: give them back now
  // rather than for as long as the string lives.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t used = (length * (utf16 ? 2 : 1) + page - 1) / page * page;
  if (used < block.size_) (void)::madvise(block.data_ + used, block.size_ - used, MADV_DONTNEED);
  auto* record = new Adopted{block.size_, used < block.size_ ? used : block.size_, false};
  napi_value result = nullptr;
  // Unset by a host that never says: a copy taken for the block itself
  // would leak it, a block taken for a copy would be freed under the string.
  bool copied = false;
  const napi_status s =
      (utf16 ? host.utf16 : host.latin1)(env, block.data_, length, free_adopted, record, &result, &copied);
  // After a failure the host may or may not run the finalizer; either way
  // the block stays the caller's and at worst the record is lost.
  if (s != napi_ok) return std::nullopt;
  if (copied) return result;  // the block stays the caller's
  record->adopted = true;
  block.data_ = nullptr;  // the string's now, freed by free_adopted
  // The engine is told of the memory: an external string is a small object,
  // and without this a loop of large calls grew by each result (60 MiB a
  // call, past 3 GiB after 50 calls) without the collector ever running.
  std::int64_t ignored = 0;
  host::adjust_external_memory(env, static_cast<std::int64_t>(record->accounted), &ignored);
  return result;
}

#else

bool external_strings() noexcept { return false; }

std::optional<napi_value> adopt_block(napi_env, LargeBlock&, std::size_t, bool) noexcept { return std::nullopt; }

#endif

}  // namespace glyph_node
