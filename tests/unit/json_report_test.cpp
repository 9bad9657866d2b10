// The JSON report's pieces: the base URL of a document and its SRC values resolved against it,
// the collections' JSON text, and the bound of a line.
#include "report/json_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/pod_vector.h"
#include "base/shown_address.h"
#include "base/text.h"
#include "report/page_summary.h"
#include "url/url_parser.h"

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

// Plain relative paths resolve by a copy after the base's directory: whatever the base and the
// value, the result is the URL parser's own, password masked.
TEST(SourceResolution, EveryValueAsTheUrlParserResolvesIt) {
  const std::u16string bases[] = {u"http://a.b/",       u"http://u:p@a.b:81/x/y?q#f",
                                  u"https://a.b//",     u"http://a.b/x/..",
                                  u"http://a.b",        u"file:///c/d",
                                  u"file://h/c:/d",     u"data:text/html,x",
                                  u"ws://h/a/b;c",      u"http://[::1]/a/b/c",
                                  u"HTTP://A.B/%2e/x",  u"blob:http://a.b/x",
                                  u"http://a.b/x?only", u"nourl",
                                  u"ftp://u@h/a/"};
  const std::string alphabet = "ab0Z-._~!$&'()*+,;=@/%:?#\\ \t\x01\x7f\xc3\xa9^`{}\"<>|[]";
  std::mt19937 random(7);
  std::vector<std::string> values = {".",  "..",   "./a",  "a/..",      "a/./b", "a//b",
                                     "c:", "C|/x", "a",    "ab/cd.png", "@x",    "%2e",
                                     ".a", "a.",   "a/b/", "~"};
  for (int i = 0; i < 4000; ++i) {
    std::string value;
    const size_t length = 1 + random() % 8;
    for (size_t j = 0; j < length; ++j) value += alphabet[random() % alphabet.size()];
    values.push_back(value);
  }
  for (const std::u16string& base : bases) {
    const SourceResolver resolver(base, std::nullopt);
    const std::optional<UrlRecord> record = parseUrl(utf16ToUtf8(base), nullptr);
    for (const std::string& value : values) {
      // A page's values are valid UTF-8: a cut sequence becomes U+FFFD.
      const std::string valid = utf16ToUtf8(utf8ToUtf16(value));
      std::optional<std::string> expected;
      if (std::optional<UrlRecord> url = parseUrl(valid, record ? &*record : nullptr)) {
        expected = withPasswordMasked(url->serialize());
      }
      EXPECT_EQ(resolver.resolve(valid), expected) << utf16ToUtf8(base) << " + " << valid;
    }
  }
}

// The collection's elements as a line writes them when there is room for all.
std::string itemsOf(const JsonSourceCollection& collection, const SourceResolver& resolver) {
  ByteBuffer items;
  LineBudget budget(kReportLineFloorBytes);
  EXPECT_FALSE(appendSourceItems(items, collection, resolver, budget));
  return std::string(items.view());
}

TEST(JsonSourceCollection, CountsSourcesAndListsEveryElement) {
  const SourceResolver resolver(u"http://h/d/", std::nullopt);
  JsonSourceCollection collection;
  collection.addWithoutValue();
  collection.add("a \"b\"\u0085.png");
  collection.add("http://[bad/");
  collection.addWithoutValue();
  EXPECT_EQ(collection.count(), 2);
  EXPECT_EQ(itemsOf(collection, resolver),
            R"({"src":null,"url":null},)"
            R"({"src":"a \"b\"\u0085.png","url":"http://h/d/a%20%22b%22%C2%85.png"},)"
            R"({"src":"http://[bad/","url":null},{"src":null,"url":null})");
}

// Values written as they are beside values with escapes, and urls whose "@" is in the
// authority (a password to mask) or only in the path.
TEST(JsonSourceCollection, WritesPlainAndEscapedValuesAndMasksOnlyPasswords) {
  const SourceResolver resolver(u"http://u:pw@h/d/", std::nullopt);
  JsonSourceCollection plain;
  plain.add("a@b.png");
  plain.add("//v:x@c/@y");
  EXPECT_TRUE(plain.escapeFree());
  EXPECT_EQ(itemsOf(plain, resolver), R"({"src":"a@b.png","url":"http://u:***@h/d/a@b.png"},)"
                                      R"({"src":"//v:x@c/@y","url":"http://v:***@c/@y"})");
  JsonSourceCollection escaped;
  escaped.add("x.png");
  escaped.add("t\tab.png");
  escaped.add("https://c/p?\\q");
  EXPECT_FALSE(escaped.escapeFree());
  EXPECT_EQ(itemsOf(escaped, SourceResolver(u"http://h/@/", std::nullopt)),
            R"({"src":"x.png","url":"http://h/@/x.png"},)"
            R"({"src":"t\tab.png","url":"http://h/@/tab.png"},)"
            R"({"src":"https://c/p?\\q","url":"https://c/p?\\q"})");
  EXPECT_EQ(plain.bytesWithoutUrls() + escaped.bytesWithoutUrls(),
            std::string(R"({"src":"a@b.png","url":null},{"src":"//v:x@c/@y","url":null})"
                        R"({"src":"x.png","url":null},{"src":"t\tab.png","url":null},)"
                        R"({"src":"https://c/p?\\q","url":null})")
                .size());
}

// One buffer serves line after line (as the cycles of a run use it): each holds its own line
// only, the same as a line made alone, whether the one before was longer or shorter.
TEST(JsonLine, ABufferServesOneLineAfterAnother) {
  JsonPageReport small;
  small.url = small.finalUrl = u"http://127.0.0.1/";
  small.sources[0].add("a.png");
  JsonPageReport large = small;
  for (int i = 0; i < 20000; ++i) {
    std::string script = std::to_string(i);
    script += ".js";
    large.sources[1].add(script);
  }
  ByteBuffer line;
  for (const JsonPageReport* report : {&large, &small, &large, &small}) {
    writeJsonLine(*report, line);
    EXPECT_EQ(line.view(), jsonLine(*report));
  }
  EXPECT_EQ(
      line.view(),
      R"({"index":0,"url":"http://127.0.0.1/","final_url":"http://127.0.0.1/","redirects":[],)"
      R"("location":null,"status":-1,"status_line":"","content_type":null,"charset":null,)"
      R"("size":0,"title":null,"images":{"count":1,"items":[{"src":"a.png",)"
      R"("url":"http://127.0.0.1/a.png"}]},"scripts":{"count":0,"items":[]},)"
      R"("embeds":{"count":0,"items":[]},"applets":{"count":0,"items":[]},)"
      R"("plugins":{"count":0,"items":[]},"stylesheets":{"count":0,"items":[]},)"
      R"("links":{"count":0,"items":[]},"forms":{"count":0,"items":[]},)"
      R"("resources":{"count":0,"items":[]},"elapsed_ms":0,"wire_bytes":0,"error":null})"
      "\n");
}

// A page's collections as the line lists them: an empty SRC is "" and a missing one null,
// neither counted; style sheets, links and forms list every element with its href or action
// (null for a style element and a form without one) and count them all.
TEST(ReadPageForJson, EmptyAndMissingValuesAndTheElementsOfEveryCollection) {
  const PageSummary page = summarizePage(bytesOf(
      "<base href=\"http://h/d/\"><img src=\"\"><img><img src=a.png>"
      "<link rel=stylesheet href=s.css><style></style><a href=\"\">x</a><area href=\"../m\">"
      "<form action=\"\"></form><form></form><form action=\"/go\"></form>"
      "<object src=\"o\"></object><applet></applet><embed src=\"\">"));
  JsonPageReport report;
  report.url = report.finalUrl = u"http://127.0.0.1/";
  readPageForJson(page, report, nullptr);
  const std::string line = jsonLine(report);
  EXPECT_NE(
      line.find(R"("images":{"count":1,"items":[{"src":"","url":null},)"
                R"({"src":null,"url":null},{"src":"a.png","url":"http://h/d/a.png"}]},)"
                R"("scripts":{"count":0,"items":[]},)"
                R"("embeds":{"count":0,"items":[{"src":"","url":null}]},)"
                R"("applets":{"count":1,"items":[{"src":"o","url":"http://h/d/o"},)"
                R"({"src":null,"url":null}]},)"
                R"("plugins":{"count":0,"items":[{"src":"","url":null}]},)"
                R"("stylesheets":{"count":2,"items":[{"href":"s.css","url":"http://h/d/s.css"},)"
                R"({"href":null,"url":null}]},)"
                R"("links":{"count":2,"items":[{"href":"","url":"http://h/d/"},)"
                R"({"href":"../m","url":"http://h/m"}]},)"
                R"("forms":{"count":3,"items":[{"action":"","url":"http://h/d/"},)"
                R"({"action":null,"url":null},{"action":"/go","url":"http://h/go"}]},)"),
      std::string::npos)
      << line;
}

TEST(ReportLineBound, SixteenTimesThePageOrSixteenMebibytes) {
  EXPECT_EQ(reportLineBound(0), size_t{16} << 20);
  EXPECT_EQ(reportLineBound(size_t{1} << 20), size_t{16} << 20);
  EXPECT_EQ(reportLineBound((size_t{1} << 20) + 1), (size_t{16} << 20) + 16);
  EXPECT_EQ(reportLineBound(size_t{1} << 30), size_t{16} << 30);
}

TEST(LineBudget, RefusesEverythingAfterTheFirstValueThatDoesNotFit) {
  LineBudget budget(100);
  budget.reserve(60);
  EXPECT_TRUE(budget.take(30));
  EXPECT_TRUE(budget.allows(10));
  EXPECT_FALSE(budget.take(11));
  EXPECT_FALSE(budget.allows(1));
  EXPECT_FALSE(budget.take(1));
  EXPECT_TRUE(budget.closed());
  LineBudget overReserved(10);
  overReserved.reserve(20);
  EXPECT_TRUE(overReserved.take(0));
  EXPECT_FALSE(overReserved.take(1));
}

// What the url fields of a line hold, in order: true for an address, false for null.
std::vector<bool> urlsOf(const std::string& line) {
  std::vector<bool> urls;
  // The first is the page's own.
  for (size_t at = line.find(R"("url":)", line.find(R"("url":)") + 1); at != std::string::npos;
       at = line.find(R"("url":)", at + 1)) {
    urls.push_back(line.compare(at + 6, 4, "null") != 0);
  }
  return urls;
}

// A page of `count` images whose SRC is "x", against a base element's href.
JsonPageReport pageOfImages(size_t pageBytes, const std::u16string& baseHref, size_t count) {
  JsonPageReport report;
  report.url = report.finalUrl = u"http://127.0.0.1/";
  report.pageBytes = pageBytes;
  report.baseHref = baseHref;
  for (size_t i = 0; i < count; ++i) report.sources[0].add("x");
  return report;
}

struct LineBoundCase {
  const char* name;
  size_t pageBytes;
  std::u16string baseHref;
  size_t images;
  size_t leastLine;  // the line is at least this long: the bound was used, not undercut
  size_t mostResolved;
};

void PrintTo(const LineBoundCase& c, std::ostream* os) { *os << c.name; }

class ReportLineBoundOnAPage : public ::testing::TestWithParam<LineBoundCase> {};

// Each url repeats a long base: the urls are written in order while the line stays within its
// bound, every later one is null, and the images say so.
TEST_P(ReportLineBoundOnAPage, CutsTheUrlsWhereTheLineMeetsItsBound) {
  const LineBoundCase& c = GetParam();
  const std::string line = jsonLine(pageOfImages(c.pageBytes, c.baseHref, c.images));
  EXPECT_LE(line.size(), reportLineBound(c.pageBytes));
  EXPECT_GE(line.size(), c.leastLine);
  const std::vector<bool> urls = urlsOf(line);
  ASSERT_EQ(urls.size(), c.images);
  const size_t resolved = std::find(urls.begin(), urls.end(), false) - urls.begin();
  EXPECT_GT(resolved, 0u);
  EXPECT_LE(resolved, c.mostResolved);
  EXPECT_EQ(std::find(urls.begin() + resolved, urls.end(), true), urls.end());
  EXPECT_NE(line.find(R"({"src":"x","url":null}],"truncated":true},"scripts":)"),
            std::string::npos);
  EXPECT_EQ(line.find(R"("truncated")"), line.rfind(R"("truncated")"));
}

const std::u16string kLongDirectory = u"http://127.0.0.1/" + std::u16string(50000, u'a') + u"/";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportLineBoundOnAPage,
    ::testing::Values(
        // 160 KB: the bound is 16 MiB, which the urls fill.
        LineBoundCase{"SixteenMebibytesForASmallPage", 160000, kLongDirectory, 10000,
                      (size_t{16} << 20) - 60000, 400},
        // 2 MiB: the bound is 16 times the page.
        LineBoundCase{"SixteenTimesALargerPage", size_t{2} << 20, kLongDirectory, 40000,
                      (size_t{32} << 20) - 60000, 700},
        // The urls are short, but each copies the long base while it is resolved: each takes
        // the base's length, so that the work stays linear in the page.
        LineBoundCase{"ShortUrlsOfALongBaseTakeTheBasesLength", 160000,
                      u"http://127.0.0.1/" + std::u16string(50000, u'a'), 10000, 0, 400}),
    [](const ::testing::TestParamInfo<LineBoundCase>& info) {
      return std::string(info.param.name);
    });

TEST(ReportLineBound, CollectionsAfterTheCutLoseTheirUrlsToo) {
  JsonPageReport report = pageOfImages(1000, kLongDirectory, 400);
  report.sources[1].add("s.js");        // scripts: a value past the cut
  report.sources[2].addWithoutValue();  // embeds: nothing to lose
  report.sources[3].add("http://a/b");  // applets: absolute, but past the cut all the same
  report.links.add("l");                // links and forms take from the same bound
  report.forms.addWithoutValue(true);
  const std::string line = jsonLine(report);
  EXPECT_LE(line.size(), kReportLineFloorBytes);
  EXPECT_NE(line.find(R"("scripts":{"count":1,"items":[{"src":"s.js","url":null}],)"
                      R"("truncated":true},"embeds":{"count":0,"items":[{"src":null,"url":null}]},)"
                      R"("applets":{"count":1,"items":[{"src":"http://a/b","url":null}],)"
                      R"("truncated":true},"plugins":{"count":0,"items":[]},)"
                      R"("stylesheets":{"count":0,"items":[]},)"
                      R"("links":{"count":1,"items":[{"href":"l","url":null}],"truncated":true},)"
                      R"("forms":{"count":1,"items":[{"action":null,"url":null}]},)"),
            std::string::npos);
}

// The resources take from the same bound, after the collections: srcset candidates alone (no
// collection has a url) fill it, every later url is null, the list says so, and an empty value
// has no url to lose.
// Past the bound only the urls stop; the rest of the line grows with the page alone. A page of
// nothing but three-byte srcset candidates ("a ,") makes the most items for its bytes: at most
// about 24 bytes of line for each byte of the page, besides the urls the bound lets in.
TEST(ReportLineBound, TheRestOfALineGrowsWithThePageAlone) {
  for (const size_t candidates : {size_t{100000}, size_t{400000}}) {
    SCOPED_TRACE(candidates);
    std::string page = "<img srcset=\"";
    for (size_t i = 0; i < candidates; ++i) page += "a ,";
    page += "\">";
    const PageSummary summary = summarizePage(bytesOf(page));
    JsonPageReport report;
    report.url = report.finalUrl = u"http://127.0.0.1/";
    report.pageBytes = page.size();
    readPageForJson(summary, report, nullptr);
    EXPECT_EQ(report.resources.size(), candidates);
    const std::string line = jsonLine(report);
    EXPECT_LE(line.size(), reportLineBound(page.size()) + 24 * page.size());
  }
}

TEST(ReportLineBound, ResourcesTakeFromTheSameBoundAfterTheCollections) {
  JsonPageReport report = pageOfImages(160000, kLongDirectory, 0);
  for (size_t i = 0; i < 10000; ++i) report.resources.add({"img", "srcset", std::nullopt, "x"});
  report.resources.add({"img", "src", std::nullopt, ""});
  const std::string line = jsonLine(report);
  EXPECT_LE(line.size(), reportLineBound(160000));
  EXPECT_GE(line.size(), (size_t{16} << 20) - 60000);
  const std::vector<bool> urls = urlsOf(line);
  ASSERT_EQ(urls.size(), 10001u);
  const size_t resolved = std::find(urls.begin(), urls.end(), false) - urls.begin();
  EXPECT_GT(resolved, 0u);
  EXPECT_LE(resolved, 400u);
  EXPECT_EQ(std::find(urls.begin() + resolved, urls.end(), true), urls.end());
  EXPECT_TRUE(line.ends_with(R"({"element":"img","attribute":"src","value":"","url":null}],)"
                             R"("truncated":true},"elapsed_ms":0,"wire_bytes":0,"error":null})"
                             "\n"));
  EXPECT_EQ(line.find(R"("truncated")"), line.rfind(R"("truncated")"));
}

TEST(ReportLineBound, AnOrdinaryPageHasNoTruncatedMember) {
  JsonPageReport report = pageOfImages(100, u"/d/", 3);
  report.sources[4].add("p");
  report.resources.add({"link", "href", "stylesheet", "s.css"});
  const std::string line = jsonLine(report);
  EXPECT_EQ(line.find("truncated"), std::string::npos);
  EXPECT_NE(line.find(R"("resources":{"count":1,"items":[{"element":"link","attribute":"href",)"
                      R"("rel":"stylesheet","value":"s.css","url":"http://127.0.0.1/d/s.css"}]})"),
            std::string::npos);
}

}  // namespace
}  // namespace vexlor
