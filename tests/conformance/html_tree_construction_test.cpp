// html5lib tree-construction conformance: every full-document case that applies to a parser
// with scripting disabled builds exactly the expected tree. One test per file and case.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/text.h"
#include "base/utf8_validation.h"
#include "html/parser.h"
#include "support/html5lib_data.h"

namespace vexlor::testing {
namespace {

std::vector<TreeConstructionCase> readApplicableCases() {
  std::vector<std::string> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(html5libDirectory() + "/tree-construction")) {
    if (entry.path().extension() == ".dat") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<TreeConstructionCase> cases;
  for (const std::string& file : files) {
    for (TreeConstructionCase& c : readTreeConstructionFile(file)) {
      if (!c.fragment && !c.scripting_only) cases.push_back(std::move(c));
    }
  }
  return cases;
}

// Read once, when the tests are registered; the check that the data is found asks again.
const std::vector<TreeConstructionCase>& applicableCases() {
  static const std::vector<TreeConstructionCase> cases = readApplicableCases();
  return cases;
}

class TreeConstruction : public ::testing::TestWithParam<TreeConstructionCase> {};

TEST_P(TreeConstruction, BuildsTheExpectedTree) {
  const TreeConstructionCase& c = GetParam();
  if (auto known = expectedFailures().find(c.name); known != expectedFailures().end()) {
    GTEST_SKIP() << "listed as not passing: " << known->second;
  }
  // The page is handed over as the document component hands it, to be preprocessed in place.
  std::string page = c.data;
  makeValidUtf8(page);
  const html::Tree tree = html::parseDocument(std::move(page));
  EXPECT_EQ(tree.dump(), c.document) << "page:\n" << c.data;
}

INSTANTIATE_TEST_SUITE_P(Html5lib, TreeConstruction, ::testing::ValuesIn(applicableCases()),
                         [](const auto& info) { return info.param.name; });

TEST(TreeConstructionData, IsFound) { EXPECT_GT(applicableCases().size(), 1000u); }

}  // namespace
}  // namespace vexlor::testing
