// The srcset splitter on a table of values: what each candidate's URL is, and which candidates
// a browser drops for their descriptors.
#include "report/srcset.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vexlor {
namespace {

// The URLs joined by " | ", so a case reads as one line.
std::string urlsOf(std::string_view value) {
  std::vector<std::string_view> urls;
  appendSrcsetUrls(value, urls);
  std::string out;
  for (size_t i = 0; i < urls.size(); ++i) {
    if (i > 0) out += " | ";
    out += urls[i];
  }
  return out;
}

struct SrcsetCase {
  std::string_view value;
  std::string_view urls;
};

TEST(Srcset, SplitsAsABrowserDoes) {
  const SrcsetCase cases[] = {
      // Plain candidates and their descriptors.
      {"a.png", "a.png"},
      {"a.png 1x", "a.png"},
      {"a.png 1x, b.png 2x", "a.png | b.png"},
      {"a.png 100w, b.png 200w", "a.png | b.png"},
      {"a.png 100w 50h", "a.png"},
      {"a.png 1.5x", "a.png"},
      {"a.png .5x, b.png 1e1x, c.png 2E-1x, d.png 0x, e.png -0x",
       "a.png | b.png | c.png | d.png | e.png"},
      // Whitespace of every ASCII kind around and between them.
      {"  \t\n\f\ra.png\t1x\n,\r\nb.png  2x  ", "a.png | b.png"},
      {"", ""},
      {"   ", ""},
      // Empty candidates: commas alone, doubled, leading and trailing.
      {",", ""},
      {",,,", ""},
      {", a.png", "a.png"},
      {"a.png,, b.png", "a.png | b.png"},
      {"a.png 1x,, , b.png 2x,", "a.png | b.png"},
      // Commas inside a URL stay; commas that end it go (and it takes no descriptors then).
      {"a,b.png 1x", "a,b.png"},
      {"data:image/png;base64,iVBOR= 1x, b.png 2x", "data:image/png;base64,iVBOR= | b.png"},
      {"a.png,b.png", "a.png,b.png"},
      {"a.png, b.png", "a.png | b.png"},
      {"a.png,,, b.png", "a.png | b.png"},
      {"a.png, 2x", "a.png | 2x"},
      // No comma before the blank: "b.png" is taken for a descriptor, and is not a valid one.
      {"a.png,2x b.png", ""},
      // A comma ends the descriptors; one inside parentheses does not.
      {"a.png 1x,b.png", "a.png | b.png"},
      {"a.png 1x(a,b), c.png", "c.png"},
      {"a.png (1x, b.png", ""},
      {"a.png 1x ,b.png", "a.png | b.png"},
      // Descriptors a browser refuses drop their candidate alone.
      {"a.png 2q, b.png", "b.png"},
      {"a.png 0w, b.png", "b.png"},
      {"a.png 0h 10w, b.png", "b.png"},
      {"a.png 10h, b.png", "b.png"},
      {"a.png 1w 2x, b.png", "b.png"},
      {"a.png 1x 2x, b.png", "b.png"},
      {"a.png 1w 2w, b.png", "b.png"},
      {"a.png 1x 10h, b.png", "b.png"},
      {"a.png -1x, b.png", "b.png"},
      {"a.png -1w, b.png", "b.png"},
      {"a.png +1x, b.png", "b.png"},
      {"a.png 1.x, b.png", "b.png"},
      {"a.png 1e, b.png", "b.png"},
      {"a.png 1X, b.png", "b.png"},
      {"a.png 1W, b.png", "b.png"},
      {"a.png x, b.png", "b.png"},
      {"a.png 1 x, b.png", "b.png"},
      {"a.png 1.5w, b.png", "b.png"},
      // Non-ASCII text is no whitespace and stays part of the URL.
      {"\xC3\xA9.png\xC2\xA0"
       "1x",
       "\xC3\xA9.png\xC2\xA0"
       "1x"},
  };
  for (const SrcsetCase& c : cases) {
    EXPECT_EQ(urlsOf(c.value), c.urls) << "srcset=\"" << c.value << "\"";
  }
}

// The views point into the value, so a resolved candidate can be told by its offset.
TEST(Srcset, UrlsAreViewsIntoTheValue) {
  const std::string_view value = "a.png 1x, bb.png 2x";
  std::vector<std::string_view> urls{"kept"};
  appendSrcsetUrls(value, urls);
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(urls[0], "kept");
  EXPECT_EQ(urls[1].data(), value.data());
  EXPECT_EQ(urls[2].data(), value.data() + 10);
}

}  // namespace
}  // namespace vexlor
