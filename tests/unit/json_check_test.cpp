// The reading of a written line for the items --check gives a check to, and the line written
// again with the checks in it, its bound kept.
#include "report/json_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vexlor {
namespace {

// A line as the report writes it, whose title and values hold what looks like the members
// the reading looks for: only the real ones count.
const std::string kLine =
    R"({"index":0,"url":"http://h/","title":"\"resources\":{\"count\":1,\"items\":[{\"url\":\"http://evil/\"}]}\\",)"
    R"("images":{"count":1,"items":[{"src":"a\\","url":"http://h/a%5C"}]},)"
    R"("links":{"count":2,"items":[{"href":"\"url\":","url":"http://h/%22url%22:"},{"href":null,"url":null}]},)"
    R"("forms":{"count":0,"items":[]},)"
    R"("resources":{"count":3,"items":[{"element":"img","attribute":"src","value":"a\\","url":"http://h/a%5C"},)"
    R"({"element":"link","attribute":"href","rel":"icon","value":"}]","url":"http://h/?q=\\x"},)"
    R"({"element":"img","attribute":"src","value":"","url":null}]},"elapsed_ms":1,"error":null})"
    "\n";

// The texts are raw JSON, so an address keeps its quotes and escapes and a missing one is the four
// letters null.
std::vector<std::string> urlsOf(const CheckedItems& items) {
  std::vector<std::string> urls;
  for (const CheckedItem& item : items.items) urls.emplace_back(item.urlJson);
  return urls;
}

// With false only the resources are read, with true the links as well. Items come in the order of
// the line, so the links' two precede the resources' three.
TEST(CheckedItems, OnlyTheItemsOfTheResourcesAndTheLinks) {
  const CheckedItems resources = checkedItemsOfLine(kLine, false);
  EXPECT_EQ(urlsOf(resources),
            (std::vector<std::string>{R"("http://h/a%5C")", R"("http://h/?q=\\x")", "null"}));
  const CheckedItems both = checkedItemsOfLine(kLine, true);
  EXPECT_EQ(urlsOf(both),
            (std::vector<std::string>{R"("http://h/%22url%22:")", "null", R"("http://h/a%5C")",
                                      R"("http://h/?q=\\x")", "null"}));
  ASSERT_EQ(both.collections.size(), 2u);
  // The offsets index the line itself: an item's end is its closing brace, before which a check is
  // inserted, and itemsEnd is the bracket closing the list. The value "}]" in kLine would mislead
  // a search that ignored strings.
  for (const CheckedItem& item : both.items) EXPECT_EQ(kLine[item.end], '}');
  for (const CheckedCollection& collection : both.collections) {
    EXPECT_EQ(kLine[collection.itemsEnd], ']');
  }
}

TEST(CheckedItems, TheAddressOfAUrlsJsonText) {
  EXPECT_EQ(urlOfJson(R"("http://h/?q=\\x")"), "http://h/?q=\\x");
  EXPECT_EQ(urlOfJson(R"("http://h/\"")"), "http://h/\"");
  EXPECT_EQ(urlOfJson("null"), std::nullopt);
  EXPECT_EQ(urlOfJson(R"("http://h/\u0001")"), std::nullopt);
  EXPECT_TRUE(isCheckedAddress("https://h/"));
  EXPECT_TRUE(isCheckedAddress("http://h/"));
  EXPECT_FALSE(isCheckedAddress("data:x"));
  // The scheme has to match as a whole; starting with "http" is not enough.
  EXPECT_FALSE(isCheckedAddress("httpx://h/"));
}

TEST(CheckedItems, TheLineWithItsChecksAndItsBound) {
  const std::string line =
      R"({"links":{"count":1,"items":[{"href":"a","url":"http://h/a"}]},)"
      R"("resources":{"count":3,"items":[{"value":"a","url":"http://h/a"},)"
      R"({"value":"b","url":"http://h/b"},{"value":"d","url":"data:,x"}]},"error":null})"
      "\n";
  // Keys are the urls' JSON text, quotes included, because checkOf is called with that text and
  // not with the decoded address.
  const std::map<std::string, std::string> checks = {
      {R"("http://h/a")", R"({"status":200})"},  // 10 bytes beyond a null
      {R"("http://h/b")", R"({"status":404})"},
  };
  // A null pointer means there is no check for the url, as for the data: address, and null is
  // written. Other results point into the map, which has to stay unchanged while lines are
  // written.
  const auto checkOf = [&](std::string_view url) -> const std::string* {
    const auto found = checks.find(std::string(url));
    return found == checks.end() ? nullptr : &found->second;
  };
  const CheckedItems items = checkedItemsOfLine(line, true);
  // The size of the line once each of its four items has a null check, 13 bytes apiece. Only what
  // a real check adds beyond its null is then weighed against the bound.
  const size_t frame = line.size() + 4 * std::string_view(R"(,"check":null)").size();
  struct Case {
    size_t bound;
    std::string expected;
  };
  // Three items have a check (the address ending in /a appears in both collections and is paid for
  // twice), so 3 * 10 = 30 bytes beyond the frame hold them all. One byte less leaves room for
  // two. A bound of 0 still gets the whole line with null checks, and both collections are marked.
  // The data: item's null never marks its collection by itself, as the first case shows.
  const std::vector<Case> cases = {
      {frame + 30,
       R"({"links":{"count":1,"items":[{"href":"a","url":"http://h/a","check":{"status":200}}]},)"
       R"("resources":{"count":3,"items":[{"value":"a","url":"http://h/a","check":{"status":200}},)"
       R"({"value":"b","url":"http://h/b","check":{"status":404}},{"value":"d","url":"data:,x","check":null}]},"error":null})"
       "\n"},
      // Two fit; from the third on every check is null, and its collection says so.
      {frame + 29,
       R"({"links":{"count":1,"items":[{"href":"a","url":"http://h/a","check":{"status":200}}]},)"
       R"("resources":{"count":3,"items":[{"value":"a","url":"http://h/a","check":{"status":200}},)"
       R"({"value":"b","url":"http://h/b","check":null},{"value":"d","url":"data:,x","check":null}],"truncated":true},"error":null})"
       "\n"},
      {0,
       R"({"links":{"count":1,"items":[{"href":"a","url":"http://h/a","check":null}],"truncated":true},)"
       R"("resources":{"count":3,"items":[{"value":"a","url":"http://h/a","check":null},)"
       R"({"value":"b","url":"http://h/b","check":null},{"value":"d","url":"data:,x","check":null}],"truncated":true},"error":null})"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    // A fresh buffer for each case, so that the view compared holds that case's line alone.
    ByteBuffer out;
    writeLineWithChecks(line, items, checkOf, c.bound, out);
    EXPECT_EQ(out.view(), c.expected);
  }
}

}  // namespace
}  // namespace vexlor
