// Address resolution against a second opinion: node's URL on every case of the table, run as a
// child process (skipped where node is not installed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "url/url_resolution.h"
#include "support/process_runner.h"
#include "support/url_resolution_cases.h"

namespace vexlor {
namespace {

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

std::optional<std::string> findOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::string candidate = folder + "/" + program;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

TEST(UrlResolutionTable, NodeUrlGivesTheSameOnEveryCase) {
  std::optional<std::string> node = findOnPath("node");
  if (!node) GTEST_SKIP() << "node is not installed: the second opinion is not available";
  std::vector<testing::ResolutionCase> cases = testing::loadResolutionCases();
  testing::ProcessOptions options;
  options.arguments = {VEXLOR_SOURCE_DIR "/tools/url_resolve_node.mjs"};
  for (const testing::ResolutionCase& c : cases)
    options.standardInput += hex(c.input) + " " + hex(c.base) + "\n";
  testing::ProcessResult result = testing::runProcess(*node, options);
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  std::istringstream lines(result.standardOutput);
  for (const testing::ResolutionCase& c : cases) {
    std::string nodeHref;
    ASSERT_TRUE(std::getline(lines, nodeHref)) << "node gave fewer lines than cases";
    SCOPED_TRACE("resolution_cases.jsonl line " + std::to_string(c.line) + ": " + c.input +
                 " against " + c.base);
    EXPECT_EQ(resolveUrl(c.input, c.base).value_or("!"), nodeHref);
  }
}

}  // namespace
}  // namespace vexlor
