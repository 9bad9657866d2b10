// Page shapes whose parse work once grew faster than the page. Each unit is repeated to a page
// of 64 K and one of 512 K characters by the growth check tool, which counts the work of each
// parse (basic blocks run and bytes allocated, the same on every run); the work may grow at
// most three times as fast as the page. A quadratic parse grows 64 times here, a linear one 8.
// Last, a page shape whose JSON report once grew faster than the page, measured the same way on
// the built program's output and memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/process_runner.h"
#include "support/repeating_pages.h"
#include "support/scripted_server.h"
#include "support/slow_test.h"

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

VEXLOR_SLOW_TEST(ParserGrowth, WorkGrowsWithThePageNotFaster) {
  for (const GrowthCase& c : kShapes) {
    expectLinear(c.name, {"--unit", c.unit, "--small", "65536", "--large", "524288"});
  }
}

// Attribute names picked so that their hashes under one key all choose the same slot of the
// set that finds repeated names (once, with a hash that no key changed, an element of such
// names cost as many probes as the square of their number). The parse uses another key, as a
// page made against one run of the program meets the next.
VEXLOR_SLOW_TEST(ParserGrowth, NamesPickedAgainstOneHashKeyDoNotCollideUnderAnother) {
  expectLinear("crafted attribute names", {"--crafted-names"});
}

// The JSON report of a page whose long base URL every SRC value repeats once resolved: the
// bytes the program writes and the memory it peaks at grow with the page, not with the square of
// it, since the urls past the line's bound are null. Figures of the built program's run, not
// times: its output and its peak resident memory (from the benchmark's launcher, whose child
// starts small), at a page of 16 KB and one of 128 KB, where the whole line grows 64 times and a
// bounded one at most 8.
TEST(ReportGrowth, LineAndPeakMemoryGrowWithThePageNotFaster) {
  constexpr size_t kSizes[] = {16384, 131072};
  double lineBytes[2] = {};
  double peakKib[2] = {};
  char figuresPath[] = "/tmp/vexlor-report-growth-XXXXXX";
  const int fd = mkstemp(figuresPath);
  ASSERT_GE(fd, 0);
  close(fd);
  for (size_t i = 0; i < 2; ++i) {
    testing::ScriptedServer server(
        {testing::replyAndClose(testing::htmlResponse(testing::longBasePage(kSizes[i])))});
    testing::ProcessOptions options;
    options.arguments = {figuresPath, testing::vexlorBinary(), "-j", server.url("/")};
    options.closeStandardInputAtOnce = true;
    options.timeout = std::chrono::minutes(2);
    const testing::ProcessResult result = testing::runProcess(VEXLOR_MEASURED_RUN_BINARY, options);
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // "wall_ns user_us sys_us maxrss_kb exit_code"
    std::ifstream figures(figuresPath);
    double wall = 0, user = 0, system = 0;
    int exitCode = -1;
    figures >> wall >> user >> system >> peakKib[i] >> exitCode;
    ASSERT_EQ(exitCode, 0) << result.standardError;
    lineBytes[i] = static_cast<double>(result.standardOutput.size());
  }
  std::remove(figuresPath);
  std::printf("figures: line %.0f and %.0f bytes, peak memory %.0f and %.0f KiB\n", lineBytes[0],
              lineBytes[1], peakKib[0], peakKib[1]);
  const double factor = static_cast<double>(kSizes[1]) / static_cast<double>(kSizes[0]);
  ASSERT_GT(peakKib[0], 0);
  EXPECT_LE(lineBytes[1], 3 * factor * lineBytes[0]);
  EXPECT_LE(peakKib[1], 3 * factor * peakKib[0]);
}

}  // namespace
}  // namespace vexlor::html
