// Built without the block counting it implements, so that counting counts only the parser.
#include "tools/work_counter.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <new>

namespace vexlor::tools {
namespace {

bool counting = false;
uint64_t steps = 0, bytes = 0;
uint64_t step_limit = 0, byte_limit = 0;

[[noreturn]] void overLimit() { _exit(kOverLimit); }

void countBytes(size_t size) {
  if (counting) {
    bytes += size;
    if (bytes > byte_limit) overLimit();
  }
}

void* allocate(size_t size) {
  countBytes(size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void startCounting(uint64_t step_limit_, uint64_t byte_limit_) {
  steps = bytes = 0;
  step_limit = step_limit_;
  byte_limit = byte_limit_;
  counting = true;
}

WorkCount stopCounting() {
  counting = false;
  return {steps, bytes};
}

}  // namespace vexlor::tools

// Called at the start of every basic block of the instrumented parser.
extern "C" void __sanitizer_cov_trace_pc() {
  using namespace vexlor::tools;
  if (counting && ++steps > step_limit) overLimit();
}

// Every block asked of the allocator counts: through operator new, and the mappings of their
// own that the arrays growing with the page (PodVector) take once large. A mapping that grows
// counts as a new one of its new size would.
extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd,
                      off_t offset) {
  vexlor::tools::countBytes(length);
  return reinterpret_cast<void*>(
      syscall(SYS_mmap, address, length, protection, flags, fd, offset));
}
extern "C" void* mremap(void* old, size_t oldLength, size_t newLength, int flags, ...) {
  // A move onto a fixed range goes onto a mapping made for it, counted when it was made.
  if (!(flags & MREMAP_FIXED)) vexlor::tools::countBytes(newLength);
  void* newAddress = nullptr;
  if (flags & MREMAP_FIXED) {
    va_list more;
    va_start(more, flags);
    newAddress = va_arg(more, void*);
    va_end(more);
  }
  return reinterpret_cast<void*>(syscall(SYS_mremap, old, oldLength, newLength, flags, newAddress));
}

void* operator new(size_t size) { return vexlor::tools::allocate(size); }
void* operator new[](size_t size) { return vexlor::tools::allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
