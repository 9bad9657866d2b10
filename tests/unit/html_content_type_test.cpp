// Which Content-Type values a crawl reads as an HTML page: the type and subtype alone, in any
// case, blanks around them and parameters aside; no field at all counts as one.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "http/http_client.h"

namespace vexlor {
namespace {

TEST(HtmlContentType, TheTypeAloneDecides) {
  const struct {
    std::optional<std::string_view> value;
    bool html;
  } cases[] = {
      {std::nullopt, true},
      {"text/html", true},
      {"TEXT/HTML", true},
      {"text/html; charset=utf-8", true},
      {" Text/Html ;charset=x", true},
      {"application/xhtml+xml", true},
      {"Application/XHTML+XML; q=1", true},
      {"text/plain", false},
      {"text/htmlx", false},
      {"text/html-sandboxed", false},
      {"image/png", false},
      {"application/xml", false},
      {"", false},
      {"text/ html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? std::string(*c.value) : std::string("(none)"));
    EXPECT_EQ(isHtmlContentType(c.value), c.html);
  }
}

}  // namespace
}  // namespace vexlor
