// Deterministic counts of the work the parser does, for the growth check: the basic blocks it
// runs (its sources are built again with a call at the start of each block) and the bytes it
// asks of operator new. Both are the same on every run of the same page, however loaded the
// machine is.
#pragma once

#include <cstdint>

namespace vexlor::tools {

struct WorkCount {
  uint64_t steps = 0;
  uint64_t bytes = 0;
};

// Starts counting from zero. Past either limit the process ends at once with exit code
// kOverLimit, so that a page whose work explodes cannot stall or exhaust the machine.
void startCounting(uint64_t step_limit, uint64_t byte_limit);
WorkCount stopCounting();

constexpr int kOverLimit = 3;

}  // namespace vexlor::tools
