// The JSON report's pieces: the base URL of a document and its SRC values resolved against it,
// and the collections' JSON text.
#include "report/json_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexlor {
namespace {

struct BaseCase {
  const char* name;
  std::u16string documentUrl;
  std::optional<std::u16string> baseHref;
  std::string src;
  std::optional<std::string> expected;
};

void PrintTo(const BaseCase& c, std::ostream* os) { *os << c.name; }

class SourceResolution : public ::testing::TestWithParam<BaseCase> {};

TEST_P(SourceResolution, AgainstTheDocumentsBase) {
  const BaseCase& c = GetParam();
  EXPECT_EQ(SourceResolver(c.documentUrl, c.baseHref).resolve(c.src), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceResolution,
    ::testing::Values(
        BaseCase{"NoBaseElement", u"http://h/d/p", std::nullopt, "a.png", "http://h/d/a.png"},
        BaseCase{"PathOfTheBase", u"http://h/d/p", u"/b/", "a.png", "http://h/b/a.png"},
        BaseCase{"BaseClimbs", u"http://h/d/e/p", u"../x/", "a.png", "http://h/d/x/a.png"},
        BaseCase{"AbsoluteBase", u"http://h/d/p", u"https://cdn.test/r/", "../a.png",
                 "https://cdn.test/a.png"},
        BaseCase{"BaseThatDoesNotParseLeavesTheAddress", u"http://h/d/p", u"http://[bad/", "a.png",
                 "http://h/d/a.png"},
        BaseCase{"EmptyBaseIsTheAddress", u"http://h/d/p?q", u"", "a.png", "http://h/d/a.png"},
        BaseCase{"FragmentBase", u"http://h/d/p", u"#x", "?y", "http://h/d/p?y"},
        BaseCase{"SchemeRelativeSource", u"https://h/p", std::nullopt, "//c.test/a.js",
                 "https://c.test/a.js"},
        BaseCase{"AddressThatIsNoUrlResolvesOnlyAbsoluteSources", u"http://[bad", std::nullopt,
                 "a.png", std::nullopt},
        BaseCase{"AddressThatIsNoUrlAbsoluteSource", u"http://[bad", std::nullopt, "http://e.f/g",
                 "http://e.f/g"},
        BaseCase{"AddressThatIsNoUrlAbsoluteBase", u"http://[bad", u"http://b.test/d/", "a.png",
                 "http://b.test/d/a.png"},
        BaseCase{"SourceThatDoesNotParse", u"http://h/", std::nullopt, "http://[bad/",
                 std::nullopt}),
    [](const ::testing::TestParamInfo<BaseCase>& info) { return std::string(info.param.name); });

TEST(JsonSourceCollection, CountsSourcesAndListsEveryElement) {
  const SourceResolver resolver(u"http://h/d/", std::nullopt);
  JsonSourceCollection collection;
  collection.addWithoutSrc();
  collection.add(u"a \"b\"\u0085.png", resolver);
  collection.add(u"http://[bad/", resolver);
  EXPECT_EQ(collection.count, 2);
  EXPECT_EQ(collection.items,
            R"({"src":null,"url":null},)"
            R"({"src":"a \"b\"\u0085.png","url":"http://h/d/a%20%22b%22%C2%85.png"},)"
            R"({"src":"http://[bad/","url":null})");
}

}  // namespace
}  // namespace vexlor
