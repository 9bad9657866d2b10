// A console that reads from and writes to memory, for running the routines in-process (tests
// and fuzzers). Sleeps are counted, not slept.
#pragma once

#include <string>

#include "term/console.h"

namespace vexlor::testing {

class MemoryConsole : public Console {
 public:
  explicit MemoryConsole(std::u16string input = {}) : input_(std::move(input)) {}

  void write(std::u16string_view text) override { output += text; }

  std::u16string readLine() override {
    if (ended_) return {};
    const size_t end = input_.find(u'\n', position_);
    if (end == std::u16string::npos) {
      ended_ = true;
      return input_.substr(position_);
    }
    std::u16string line = input_.substr(position_, end - position_);
    position_ = end + 1;
    return line;
  }

  bool inputEnded() const override { return ended_; }
  void sleepMilliseconds(int milliseconds) override { sleptMilliseconds += milliseconds; }

  std::u16string output;
  long long sleptMilliseconds = 0;

 private:
  std::u16string input_;
  size_t position_ = 0;
  bool ended_ = false;
};

}  // namespace vexlor::testing
