#include "base/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace vexlor {

void preferLargePages(void* data, size_t bytes) {
  constexpr uintptr_t kPage = 4096;
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  if (bytes < 2 * kLargePage) return;
  uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  uintptr_t end = begin + bytes;
  if ((begin & (kPage - 1)) != 0 || (end & (kPage - 1)) != 0) {
    begin = (begin + kLargePage - 1) & ~(kLargePage - 1);
    end &= ~(kLargePage - 1);
  }
  if (end <= begin) return;
  // A refusal (no such support, or an old kernel) changes nothing but the speed.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void prefault(void* data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  // Refused by kernels before 5.14: the pages then come as they are first written.
  if (bytes != 0) (void)madvise(data, bytes, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace vexlor
