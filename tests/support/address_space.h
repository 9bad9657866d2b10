// For tests that run a child under a cap on its address space (setrlimit RLIMIT_AS), to show
// how the code behaves when memory runs out. AddressSanitizer reserves far more address space
// than it uses, so those tests are skipped under it.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace vexlor::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

// The address space the process holds now, in bytes.
inline size_t addressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace vexlor::testing
