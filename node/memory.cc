// Allocation inside the add-on. The add-on is compiled without exceptions,
// and no std::bad_alloc may unwind into Node.js: every form of operator new
// either returns memory or writes "memory allocation of N bytes failed" to
// standard error and aborts. The version script (or the exported-symbols list,
// or a DLL's own export table) keeps these definitions local to the add-on, so
// Node.js and other add-ons keep their own.
#ifdef _WIN32
#include <io.h>
#include <malloc.h>
#else
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdlib>
#include <new>

#include "block.h"

#ifdef GLYPH_CODEC_FAULT_INJECTION
#include "host.h"
#define REFUSED(size) glyph_node::fault::allocation_refused(size)
#else
#define REFUSED(size) false
#endif

namespace {

#ifdef _WIN32
// Memory from _aligned_malloc must go back through _aligned_free.
void* aligned_or_null(std::size_t align, std::size_t size) noexcept {
  return ::_aligned_malloc(size, align);
}
void free_aligned(void* p) noexcept { ::_aligned_free(p); }
void write_stderr(const char* text, std::size_t n) noexcept {
  (void)::_write(2, text, static_cast<unsigned>(n));
}
#else
void* aligned_or_null(std::size_t align, std::size_t size) noexcept {
  void* p = nullptr;
  return ::posix_memalign(&p, align, size) == 0 ? p : nullptr;
}
void free_aligned(void* p) noexcept { std::free(p); }
void write_stderr(const char* text, std::size_t n) noexcept {
  ssize_t ignored = ::write(STDERR_FILENO, text, n);
  (void)ignored;
}
#endif

}  // namespace

namespace glyph_node {

void allocation_failed(std::size_t size) noexcept {
  // Formatted by hand: nothing may allocate here.
  char line[64];
  const char prefix[] = "memory allocation of ";
  const char suffix[] = " bytes failed\n";
  std::size_t n = 0;
  for (char c : prefix) {
    if (c != '\0') line[n++] = c;
  }
  char digits[24];
  std::size_t d = 0;
  do {
    digits[d++] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  while (d > 0) line[n++] = digits[--d];
  for (char c : suffix) {
    if (c != '\0') line[n++] = c;
  }
  write_stderr(line, n);
  std::abort();
}

}  // namespace glyph_node

namespace {

using glyph_node::allocation_failed;

void* allocate(std::size_t size) noexcept {
  void* p = REFUSED(size) ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) allocation_failed(size);
  return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept {
  std::size_t align = static_cast<std::size_t>(alignment);
  if (align < sizeof(void*)) align = sizeof(void*);
  void* p = REFUSED(size) ? nullptr : aligned_or_null(align, size == 0 ? 1 : size);
  if (p == nullptr) allocation_failed(size);
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, a);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { free_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { free_aligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  free_aligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  free_aligned(p);
}
