#include "url/url_resolution.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "url/url_host.h"
#include "support/url_resolution_cases.h"

namespace vexlor {
namespace {

TEST(UrlResolutionTable, EveryCaseResolvesToItsExpectedHref) {
  std::vector<testing::ResolutionCase> cases = testing::loadResolutionCases();
  ASSERT_FALSE(cases.empty()) << "the case file was not read";
  for (const testing::ResolutionCase& c : cases) {
    SCOPED_TRACE("resolution_cases.jsonl line " + std::to_string(c.line) + ": " + c.input +
                 " against " + c.base);
    EXPECT_EQ(resolveUrl(c.input, c.base), c.href);
  }
}

// The contract beyond the standard's own cases: how bytes that are not UTF-8 are read, and what
// an empty or broken base means.
struct ContractCase {
  const char* input;
  const char* base;
  std::optional<std::string> href;
};

TEST(UrlResolution, ReadsInvalidUtf8AsReplacementAndBrokenBasesAsNone) {
  const ContractCase cases[] = {
      {"http://x/a\xFF"
       "b",
       "", "http://x/a%EF%BF%BDb"},
      {"?\xC3", "http://x/", "http://x/?%EF%BF%BD"},
      {"#\xED\xA0\x80", "http://x/", "http://x/#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://\xFF.com/", "", std::nullopt},  // U+FFFD is no part of any domain
      {"a.png", "", std::nullopt},
      {"a.png", "not a base", std::nullopt},
      {"#f", "http://[bad/", std::nullopt},
      {"HTTP://EXAMPLE.COM:80/A", "http://[bad/", "http://example.com/A"},
      {"//cdn.example/a.js", "https://page.example/x", "https://cdn.example/a.js"},
      {"\x01\x02 //cdn.example/a.js \x1F", "http://page.example/x", "http://cdn.example/a.js"},
  };
  for (const ContractCase& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " against " + c.base);
    EXPECT_EQ(resolveUrl(c.input, c.base), c.href);
  }
}

struct HostCase {
  const char* input;
  bool isOpaque;
  std::optional<std::string> host;
};

TEST(UrlHost, ParsesEachKindOfHost) {
  const HostCase cases[] = {
      {"[1:0:0:2:0:0:0:3]", false, "[1:0:0:2::3]"},  // the first longest zero run
      {"[1:0:0:2:3:0:0:4]", false, "[1::2:3:0:0:4]"},
      {"[1:0:2:3:4:5:6:7]", false, "[1:0:2:3:4:5:6:7]"},  // one zero piece stays
      {"[::]", false, "[::]"},
      {"[::ffff:10.0.0.1]", false, "[::ffff:a00:1]"},
      {"[::1", false, std::nullopt},
      {"0x7F.1", false, "127.0.0.1"},
      {"0300.0250.1", false, "192.168.0.1"},
      {"1.2.3.4.", false, "1.2.3.4"},
      {"4294967296", false, std::nullopt},
      {"foo.0x", false, std::nullopt},  // ends in a number, yet no address
      {"foo.0x1g", false, "foo.0x1g"},
      {"EXAMPLE.com", false, "example.com"},
      {"b%C3%BCcher.de", false, "xn--bcher-kva.de"},
      {"a%2Fb", false, std::nullopt},
      {"xn--BCHER-KVA.de", false, "xn--bcher-kva.de"},
      {"", false, std::nullopt},
      {"A%2Fb", true, "A%2Fb"},
      {"a b", true, std::nullopt},
      {"\xC3\xBC", true, "%C3%BC"},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parseHost(c.input, c.isOpaque), c.host);
  }
}

// Inputs a hostile page can write: each is read in one pass (no recursion, no repeated erasing
// of the front of a long string), so these complete at once; a quadratic step would take minutes.
TEST(UrlResolution, ResolvesLongHostileInputs) {
  const size_t n = 200000;
  std::string dots;
  for (size_t i = 0; i < n; ++i) dots += "../";
  std::string ats = "http://";
  for (size_t i = 0; i < n; ++i) ats += "a@";
  std::string atsHref = "http://a";
  for (size_t i = 1; i < n; ++i) atsHref += "%40a";
  struct LongCase {
    std::string input;
    std::string base;
    std::optional<std::string> href;
  };
  const LongCase cases[] = {
      {(dots + "x"), "http://h/a/b/c", "http://h/x"},
      {(std::string(n, ' ') + "x" + std::string(n, '\t')), "http://h/", "http://h/x"},
      {("http://h" + std::string(n, '@') + "/"), "", std::nullopt},
      {(ats + "h/"), "", atsHref + "@h/"},
      {("http://h:" + std::string(n, '0') + "8/"), "", "http://h:8/"},
      {("http://[" + std::string(n, ':') + "]/"), "", std::nullopt},
      {("http://" + std::string(n, '1') + "/"), "", std::nullopt},
      {("http://" + std::string(n, '.') + "/"), "", "http://" + std::string(n, '.') + "/"},
  };
  for (const LongCase& c : cases) {
    std::optional<std::string> href = resolveUrl(c.input, c.base);
    // Compared without printing: the values are hundreds of kilobytes.
    EXPECT_TRUE(href == c.href) << "input of " << c.input.size() << " bytes starting "
                                << c.input.substr(0, 12);
  }
}

}  // namespace
}  // namespace vexlor
