// The mark of a slow test, written where the test is declared:
//
//   VEXLOR_SLOW_TEST(ParserGrowth, WorkGrowsWithThePageNotFaster) { ... }
//
// declares the same test as TEST(Suite, Name), under the same name, and records "Suite.Name"
// as slow. The test programs print the records with `--vexlor_list_slow_tests` (see
// test_main.cpp); the build writes that list beside each program and CTest labels those
// tests `slow` instead of with their tier, whatever the file is called.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// (Not in vexlor::testing: a test in namespace vexlor that writes testing::Message means
// GoogleTest's.)
namespace vexlor::slow_tests {

// Records `fullName` ("Suite.Name") as slow; true, for a static initialiser.
bool mark(const char* fullName);

// Every name recorded, in the order the programs' static initialisers ran.
const std::vector<std::string>& names();

}  // namespace vexlor::slow_tests

#define VEXLOR_SLOW_TEST(suite, name)                                             \
  [[maybe_unused]] static const bool vexlor_slow_test_##suite##_##name##_marked = \
      ::vexlor::slow_tests::mark(#suite "." #name);                               \
  TEST(suite, name)
