// For tests that run a child under a cap on its address space (setrlimit RLIMIT_AS), to show
// how the code behaves when memory runs out. AddressSanitizer reserves far more address space
// than it uses, so those tests are skipped under it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <string>

namespace vexlor::testing {

// GCC says so with a macro; clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kUnderAddressSanitizer = __has_feature(address_sanitizer);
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

// The most memory the process has held resident since it started or since the last
// resetResidentPeak, in bytes (VmHWM).
inline size_t residentPeak() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// Starts the count of residentPeak again from what is resident now.
inline bool resetResidentPeak() {
  std::ofstream clearRefs("/proc/self/clear_refs");
  clearRefs << "5";
  clearRefs.flush();
  return clearRefs.good();
}

// Runs `body` in a forked child, where a cap on the address space cannot harm the test process;
// what `body` returns is the child's exit code. Succeeds when the child exits with 0.
inline ::testing::AssertionResult childExitsWithZero(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork failed";
  if (child == 0) _exit(body());
  int status = 0;
  if (waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "no child";
  if (!WIFEXITED(status)) {
    return ::testing::AssertionFailure() << "ended by signal " << WTERMSIG(status);
  }
  if (WEXITSTATUS(status) != 0) {
    return ::testing::AssertionFailure() << "exit code " << WEXITSTATUS(status);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vexlor::testing
