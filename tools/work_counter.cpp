// Built without the block counting it implements, so that counting counts only the parser.
#include "tools/work_counter.h"

#include <unistd.h>

#include <cstdlib>
#include <new>

namespace vexlor::tools {
namespace {

bool counting = false;
uint64_t steps = 0, bytes = 0;
uint64_t step_limit = 0, byte_limit = 0;

[[noreturn]] void overLimit() { _exit(kOverLimit); }

void* allocate(size_t size) {
  if (counting) {
    bytes += size;
    if (bytes > byte_limit) overLimit();
  }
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

void* operator new(size_t size) { return vexlor::tools::allocate(size); }
void* operator new[](size_t size) { return vexlor::tools::allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
