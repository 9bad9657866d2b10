// Page shapes whose parse work once grew faster than the page. Each unit is repeated to a page
// of 64 K and one of 512 K characters by the growth check tool, which counts the work of each
// parse (basic blocks run and bytes allocated, the same on every run); the work may grow at
// most three times as fast as the page. A quadratic parse grows 64 times here, a linear one 8.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/process_runner.h"

namespace vexlor::html {
namespace {

struct GrowthCase {
  const char* name;
  const char* unit;  // "{n}" is the number of the repetition
};

const GrowthCase kShapes[] = {
    // Each later html or body start tag was checked against every name the element had, and
    // the element's attributes were copied whole whenever another element's came between.
    {"body attributes between elements with attributes", "<body a{n}=x><span c>"},
    {"body attributes alone", "<body a{n}=x>"},
    {"html attributes between elements with attributes", "<html a{n}=x><b c>"},
    // Formatting elements whose attributes differ are never dropped from the list, and each
    // new one reopened all of them: the tree itself is quadratic until the copy bound.
    {"b with distinct attributes between p", "<b x{n}><p>"},
    {"links with distinct targets between p, with text", "<a href={n}><p>x"},
    // Templates nested tens of thousands deep: the end of the file closed each in a recursion
    // as deep as the nesting, which overflowed the stack.
    {"templates nested in table bodies", "<template><tbody>"},
};

// Runs the growth check tool with `arguments` and checks its figures: the large page's work at
// most three times the size factor over the small page's.
void expectLinear(const char* name, std::vector<std::string> arguments) {
  testing::ProcessOptions options;
  options.arguments = std::move(arguments);
  options.timeout = std::chrono::minutes(5);
  const testing::ProcessResult result = testing::runProcess(VEXLOR_GROWTHCHECK_BINARY, options);
  std::istringstream figures(result.standardOutput);
  std::string label;
  double small_steps = 0, large_steps = 0, small_bytes = 0, large_bytes = 0, factor = 0;
  figures >> label >> small_steps >> large_steps >> small_bytes >> large_bytes >> factor;
  ASSERT_EQ(label, "figures") << name << ": " << result.standardOutput;
  ASSERT_GT(small_steps, 0) << name << ": " << result.standardOutput;
  EXPECT_LE(large_steps, 3 * factor * small_steps) << name;
  EXPECT_LE(large_bytes, 3 * factor * small_bytes) << name;
  EXPECT_EQ(result.exitCode, 0) << name << ": " << result.standardOutput;
}

TEST(ParserGrowth, WorkGrowsWithThePageNotFaster) {
  for (const GrowthCase& c : kShapes) {
    expectLinear(c.name, {"--unit", c.unit, "--small", "65536", "--large", "524288"});
  }
}

// Attribute names picked so that their hashes under one key all choose the same slot of the
// set that finds repeated names (once, with a hash that no key changed, an element of such
// names cost as many probes as the square of their number). The parse uses another key, as a
// page made against one run of the program meets the next.
TEST(ParserGrowth, NamesPickedAgainstOneHashKeyDoNotCollideUnderAnother) {
  expectLinear("crafted attribute names", {"--crafted-names"});
}

}  // namespace
}  // namespace vexlor::html
