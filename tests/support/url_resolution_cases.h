// The cases of address resolution kept in tests/data/url/resolution_cases.jsonl, read for the
// table test and for the second opinion of node's URL.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexlor::testing {

// One line of tests/data/url/resolution_cases.jsonl.
struct ResolutionCase {
  std::string input;
  std::string base;
  std::optional<std::string> href;
  int line = 0;
};

// All the cases of the file, in its order; none when the file cannot be read.
std::vector<ResolutionCase> loadResolutionCases();

}  // namespace vexlor::testing
