// The quick reading of a page's common relative SRC forms against its parsed base gives what
// the full parser gives, for every base and reference of a table of awkward cases, and stands
// aside for everything it does not read exactly.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "url/url_parser.h"
#include "url/url_resolution.h"

namespace vexlor {
namespace {

constexpr std::string_view kBases[] = {
    "https://www.example.com/news/2026/article.html?id=7#top",
    "http://u:p@h.example:8080/a/b/",
    "http://h.example",
    "HTTP://H.EXAMPLE:80/a/./b/../c",
    "https://h.example/a/b/c/d",
    "ws://h.example/a/b",
    "http://[::1]/x/y",
    "http://0x7f.1/x/y",
    "file:///C:/dir/page.html",
    "file://host.example/a/b",
    "file:///a",
    "mailto:someone@h.example",
    "data:text/html,<img src=a.png>",
    "foo://h.example/a/b",
    "foo:/a/b",
    "javascript:void(0)",
};

// Each reference is read against every base above (strings, so that one may hold a NUL).
const std::string kReferences[] = {
    "img/a.png",
    "/a.png",
    "../a.png",
    "//cdn.example/x",
    "https://x.example/y",
    "a.png?v=3",
    "a.png?a=b&c=d/e?f",
    "?q",
    "#f",
    "?",
    "#",
    "x#",
    "x#f",
    "x?y#z",
    "",
    " ",
    ".",
    "..",
    "./",
    "../",
    "../..",
    "../../../../x",
    "a/./b/../c",
    "a/..",
    "a/.",
    "/..",
    "/.",
    "/./x",
    "/",
    "//",
    "///x",
    "a//b",
    "...",
    ".../x",
    "..a",
    "a..",
    ".a/..b",
    "%2e",
    "%2E/",
    "%2e%2E",
    ".%2e/x",
    "%2e./x",
    "a%2fb",
    "a%20b",
    "a%zzb",
    "a\\b",
    "\\a",
    "/\\a",
    "\\\\a",
    "a\tb",
    "a\nb",
    "a\rb",
    "\ta.png",
    "a.png\n",
    " a.png ",
    "\x01"
    "a.png\x1F",
    std::string("a\0b", 3),
    "a\x7F"
    "b",
    "\xC3\xA9.png",
    "a/\xE2\x82\xAC/b",
    "a b.png",
    "a\"b",
    "a<b>",
    "a`b",
    "a{b}",
    "a^b",
    "a|b",
    "a[b]",
    "a'b",
    "a?b'c",
    "a?b\"c",
    "a?b c",
    "a?b\\c",
    "a?%zz",
    "a?\xC3\xA9",
    "a?b<c",
    "a:b",
    "a:b/c",
    "c:/x",
    "C|/x",
    "C:",
    "C|",
    "/C:/x",
    "/C|/x",
    "a/b:c",
    "./a:b",
    "mailto:x",
    "http:a",
    "http:/a",
    "https:a",
    "file:a",
    "data:,x",
    "javascript:x",
    "@x",
    "a@b/c",
    "~u/x",
    "a;b=c/d",
    "!$&()*+,=",
    "--/__/..",
    "a/b/c/../../d/./e?f=../g",
    // Addresses of their own, and ones that take the base's scheme.
    "//CDN.Example/x",
    "//cdn.example",
    "//cdn.example?q",
    "//cdn.example/?q",
    "//cdn.example#f",
    "//cdn.example./x",
    "//cdn..example/x",
    "//.example/x",
    "//./x",
    "//../x",
    "//a/../..",
    "//1.2.3.4/x",
    "//a.0x7f/x",
    "//a.123/x",
    "//a.123./x",
    "//a.0/x",
    "//0x7f.1/x",
    "//a.b1/x",
    "//xn--bcher-kva.example/x",
    "//a.XN--abc/x",
    "//xn-a/x",
    "//h:80/x",
    "//h:/x",
    "//u@h/x",
    "//h%41/x",
    "//h\\x",
    "//[::1]/x",
    "//-a-_b/c",
    "//a\tb/c",
    "//h/a\\b",
    "//\xC3\xA9.example/",
    "https:x",
    "https:/x",
    "https:\\\\x/y",
    "https:///x",
    "http://x",
    "HTTPS://X.Example/Y",
    "wss://x/y",
    "ws://x/y",
    "ftp://x/y",
    "file://x/y",
    "foo://x/y",
    "httpx://x/y",
    "http2://x/y",
    "https://x/y?a=b",
    "https://x/y#f",
    "https://x/./y/../z/..",
    "https://x?",
    "https://x/y?'",
};

std::optional<std::string> fullParse(std::string_view input, const UrlRecord& base) {
  std::optional<UrlRecord> url = parseUrl(input, &base);
  if (!url) return std::nullopt;
  return url->serialize();
}

TEST(UrlResolutionCommonForms, GivesWhatTheFullParserGivesForEveryBaseAndReference) {
  for (std::string_view baseText : kBases) {
    std::optional<UrlRecord> base = parseUrl(baseText, nullptr);
    ASSERT_TRUE(base) << baseText;
    const UrlBase parsed(*base);
    for (const std::string& reference : kReferences) {
      SCOPED_TRACE(std::string(reference) + " against " + std::string(baseText));
      const std::optional<std::string> expected = fullParse(reference, *base);
      EXPECT_EQ(parsed.resolve(reference), expected);
      // Where the quick reading answers, its answer is the parser's.
      if (std::optional<std::string> quick = parsed.resolveCommonForm(reference)) {
        EXPECT_EQ(quick, expected);
      }
    }
  }
}

// The quick reading does take the common forms against a page's base (else the table above
// would prove nothing), and stands aside where its bytes would need the parser.
TEST(UrlResolutionCommonForms, TakesThePageFormsAndLeavesTheRestToTheParser) {
  const std::optional<UrlRecord> base =
      parseUrl("https://www.example.com/news/2026/article.html?id=7#top", nullptr);
  ASSERT_TRUE(base);
  const UrlBase parsed(*base);
  struct Case {
    const char* reference;
    std::optional<std::string> quick;
  };
  const Case cases[] = {
      {"img/a.png", "https://www.example.com/news/2026/img/a.png"},
      {"/a.png", "https://www.example.com/a.png"},
      {"../a.png", "https://www.example.com/news/a.png"},
      {"../../../a.png?v=1", "https://www.example.com/a.png?v=1"},
      {"./", "https://www.example.com/news/2026/"},
      {"//cdn.example/x", "https://cdn.example/x"},
      {"https://X.Example/y/../z?v=2", "https://x.example/z?v=2"},
      {"//10.0.0.1/x", std::nullopt},
      {"//xn--bcher-kva.example/x", std::nullopt},
      {"//h:8080/x", std::nullopt},
      {"//u@h/x", std::nullopt},
      {"?q", std::nullopt},
      {"#f", std::nullopt},
      {"%2e%2e/a.png", std::nullopt},
      {"a\\b", std::nullopt},
      {"a\tb", std::nullopt},
      {" a.png", std::nullopt},
      {"\xC3\xA9.png", std::nullopt},
      {"a:b", std::nullopt},
      {"a b", std::nullopt},
      {"a.png#f", std::nullopt},
      {"a?b'c", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(parsed.resolveCommonForm(c.reference), c.quick);
  }
  // Bases whose paths have rules of their own are never read quickly.
  for (std::string_view baseText :
       {"file:///C:/dir/page.html", "mailto:x@h.example", "foo://h.example/a/b", "data:,x"}) {
    SCOPED_TRACE(baseText);
    const UrlBase other(*parseUrl(baseText, nullptr));
    EXPECT_EQ(other.resolveCommonForm("img/a.png"), std::nullopt);
  }
}

}  // namespace
// The href readsAsIs describes, when it says there is one.
std::optional<std::string> asIs(const UrlBase& base, std::string_view reference) {
  size_t directoryBytes = 0;
  size_t from = 0;
  if (!base.readsAsIs(reference, directoryBytes, from)) return std::nullopt;
  return base.directory().substr(0, directoryBytes) + "/" + std::string(reference.substr(from));
}

// The quick reading looks at a reference's path sixteen bytes at a time: a byte that needs the
// parser, a "?", and a slash before a dot are found wherever they fall in a block and across
// the end of one, in references long and short.
TEST(UrlResolutionCommonForms, FindsEachBytesKindWhereverItFallsInItsBlock) {
  const std::optional<UrlRecord> base = parseUrl("http://h.example/d/e/page.html", nullptr);
  ASSERT_TRUE(base);
  const UrlBase parsed(*base);
  // Each is put at every position of a reference of plain bytes of every length up to 40.
  const std::string_view inserts[] = {"/", "/.", "/..",      "/./",  "/../", "?",  "?/.",
                                      "%", "\\", ":",        "\"",   "#",    "\t", " ",
                                      "`", "{",  "\xC3\xA9", "\x7F", ".",    "..", "/.x"};
  for (size_t length = 1; length <= 40; ++length) {
    const std::string plain(length, 'a');
    // Plain bytes and slashes alone are always read quickly.
    std::string slashed = plain;
    for (size_t i = 1; i < length; i += 5) slashed[i] = '/';
    for (const std::string& reference : {plain, slashed}) {
      SCOPED_TRACE(reference);
      EXPECT_EQ(parsed.resolveCommonForm(reference), fullParse(reference, *base));
      EXPECT_TRUE(parsed.resolveCommonForm(reference).has_value());
      EXPECT_EQ(asIs(parsed, reference), fullParse(reference, *base));
    }
    for (const std::string_view insert : inserts) {
      for (size_t at = 0; at <= length; ++at) {
        std::string reference = plain;
        reference.insert(at, insert);
        SCOPED_TRACE(reference);
        const std::optional<std::string> expected = fullParse(reference, *base);
        EXPECT_EQ(parsed.resolve(reference), expected);
        if (std::optional<std::string> quick = parsed.resolveCommonForm(reference)) {
          EXPECT_EQ(quick, expected);
        }
        if (std::optional<std::string> whole = asIs(parsed, reference)) {
          EXPECT_EQ(whole, expected);
        }
      }
    }
  }
}

// resolveInto tells which reading it took: a relative reference's href is the base's
// directory and the reference's bytes, an address with a plain host its own.
TEST(UrlResolutionCommonForms, TellsWhichReadingItTook) {
  const UrlBase parsed(*parseUrl("https://u:p@www.example.com/news/article.html", nullptr));
  EXPECT_EQ(parsed.directory(), "https://u:p@www.example.com/news");
  struct Case {
    const char* reference;
    UrlBase::Reading reading;
    const char* href;
  };
  const Case cases[] = {
      {"img/a.png", UrlBase::Reading::kRelative, "https://u:p@www.example.com/news/img/a.png"},
      {"/a/../b.png", UrlBase::Reading::kRelative, "https://u:p@www.example.com/b.png"},
      {"//Cdn.example/x", UrlBase::Reading::kAddress, "https://cdn.example/x"},
      {"http://cdn.example", UrlBase::Reading::kAddress, "http://cdn.example/"},
      {"?q", UrlBase::Reading::kParser, "https://u:p@www.example.com/news/article.html?q"},
      {"//v:w@cdn.example/x", UrlBase::Reading::kParser, "https://v:w@cdn.example/x"},
  };
  std::string href;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    UrlBase::Reading reading;
    ASSERT_TRUE(parsed.resolveInto(c.reference, href, reading));
    EXPECT_EQ(reading, c.reading);
    EXPECT_EQ(href, c.href);
  }
  // Only a relative reference without dot segments is its href as it is.
  EXPECT_EQ(asIs(parsed, "img/a.png"), "https://u:p@www.example.com/news/img/a.png");
  EXPECT_EQ(asIs(parsed, "/a/b.png?x=/y"), "https://u:p@www.example.com/a/b.png?x=/y");
  for (const char* reference : {"/a/../b.png", "./a", "//cdn.example/x", "http://cdn.example/x",
                                "?q", "#f", "/\\h/x", "a%2e/b", "a#f"}) {
    SCOPED_TRACE(reference);
    EXPECT_EQ(asIs(parsed, reference), std::nullopt);
  }
}

}  // namespace vexlor
