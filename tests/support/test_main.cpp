// The entry of the unit and end-to-end test programs: GoogleTest's own, and
// `--vexlor_list_slow_tests`, which prints the names of the tests declared with
// VEXLOR_SLOW_TEST, one a line, and runs none.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "support/slow_test.h"

namespace vexlor::slow_tests {

namespace {
std::vector<std::string>& recorded() {
  static std::vector<std::string> list;
  return list;
}
}  // namespace

bool mark(const char* fullName) {
  recorded().emplace_back(fullName);
  return true;
}

const std::vector<std::string>& names() { return recorded(); }

}  // namespace vexlor::slow_tests

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--vexlor_list_slow_tests") == 0) {
    for (const std::string& name : vexlor::slow_tests::names()) std::cout << name << '\n';
    return std::cout.flush() ? 0 : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
