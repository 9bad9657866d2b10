// The text report run in-process on a memory console, from the summary of real pages: the
// exact report and listing, its pauses, and whole reports of larger and hostile pages.
#include "report/text_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>

#include "base/text.h"
#include "support/fake_http_client.h"
#include "support/memory_console.h"
#include "support/slow_test.h"
#include "support/worked_example.h"
#include "u_main.h"

namespace vexlor::testing {
namespace {

// Builds pages as text, has the report written to a memory console and checks the output, whole or
// in pieces, and on the first of two paths also the milliseconds slept. That path, runReport,
// hands bytes straight to summarizePage; the other, reportOnRealPage, sends UTF-16 through
// loadPage between initModule and finishModule. Pages put together by elements take the first
// path, and complete documents, the demo page and very deep or large pages the second. The
// expected texts are exact down to tabs, padding and CR LF, so a change in the layout of the
// report must be made here too.
std::u16string text(std::string_view utf8) { return utf8ToUtf16(utf8); }

struct ReportRun {
  std::string output;
  long long slept = 0;
};

// Needs no initModule, because the summary and the console are handed over directly. The output is
// turned into UTF-8 so that it compares with plain string literals.
ReportRun runReport(std::string_view page) {
  MemoryConsole console;
  writeTextReport(summarizePage(bytesOf(page)), console, nullptr);
  return {utf16ToUtf8(console.output), console.sleptMilliseconds};
}

// Elements of one tag, each with the SRC value given, or none for nullptr.
std::string elements(std::string_view tag, const std::vector<const char*>& srcs) {
  std::string page;
  for (const char* src : srcs) {
    page += "<";
    page += tag;
    if (src != nullptr) {
      // The value goes between double quotes without escaping, so it must not hold a double quote
      // itself. Character references in it are still decoded by the parser, which the row with
      // "&#13;&#10;" relies on.
      page += " src=\"";
      page += src;
      page += "\"";
    }
    page += ">";
    // Without its end tag a script would take all the markup after it as script text, and an
    // applet would stay open around what follows. The img and embed elements have no end tag in
    // HTML.
    if (tag == "script" || tag == "applet") {
      page += "</";
      page += tag;
      page += ">";
    }
  }
  return page;
}

// Gives the names "s1" to "s" plus count as C strings that stay valid after the call, since the
// deque is static. It is built on the first call, which comes while the table of listing cases
// below is being initialised.
std::vector<const char*> numberedSrcs(int count) {
  // Grown at the end only, so that the names handed out before stay where they are.
  static std::deque<std::string> names;
  std::vector<const char*> values;
  for (int i = 1; i <= count; ++i) {
    // Name number i sits at index i - 1, so a name is added just when the deque is still too short
    // for it. After a call for 8, a call for 9 adds "s9" alone and reuses the rest.
    if (names.size() < static_cast<size_t>(i)) {
      std::string name = "s";
      name += std::to_string(i);
      names.push_back(std::move(name));
    }
  }
  for (int i = 0; i < count; ++i) values.push_back(names[static_cast<size_t>(i)].c_str());
  return values;
}

constexpr char kTitleBlockOfT[] =
    "\r\n__ Doc <title> _____\r\n"
    " T\r\n"
    "\r\n__ Count of \"SRC=\" Attribs per Element Type _____\r\n";

constexpr char kOtherCountsZero[] =
    "\r\n__ Count of Other Elements _____\r\n"
    " Stylesheets: \t0\r\n"
    " Links (href):\t0\r\n"
    " Forms:       \t0\r\n";

// The whole report for a document titled "T" whose images block is given and whose other
// collections are empty.
std::string reportWithImages(const std::string& imagesBlock) {
  return std::string(kTitleBlockOfT) + imagesBlock +
         " <script>:\t0\r\n <embed>:\t0\r\n <applet>:\t0\r\n <plugin>:\t0\r\n" + kOtherCountsZero;
}

// In images, nullptr makes an element with no SRC attribute and "" one whose attribute is empty;
// the report treats both as having none. The block expected runs from the " <image>:" line to the
// last listed element.
struct ListingCase {
  const char* what;
  std::vector<const char*> images;
  std::string expectedBlock;
};

// The count takes in elements with a SRC value, while the listing numbers every element: {nullptr,
// "42"} counts 1 but lists 2. Up to eight elements are listed in full. Beyond that come the first
// four, a line of dots, and the last four, with one dot per element left out and 61 at most: 69 -
// 8 gives 61 dots, and 100 - 8 = 92 still gives 61. Numbers are padded to four places after four
// blanks, so 10000 makes its line one column wider.
const std::vector<ListingCase> kListingCases = {
    {"empty collection", {}, " <image>:\t0\r\n"},
    {"one element without SRC",
     {""},
     " <image>:\t0\r\n"
     "       1  no SRC= for this element\r\n"},
    {"element without the attribute",
     {nullptr, "42"},
     " <image>:\t1\r\n"
     "       1  no SRC= for this element\r\n"
     "       2  42\r\n"},
    {"eight elements, no dots", numberedSrcs(8),
     " <image>:\t8\r\n"
     "       1  s1\r\n       2  s2\r\n       3  s3\r\n       4  s4\r\n"
     "       5  s5\r\n       6  s6\r\n       7  s7\r\n       8  s8\r\n"},
    {"nine elements, one dot", numberedSrcs(9),
     " <image>:\t9\r\n"
     "       1  s1\r\n       2  s2\r\n       3  s3\r\n       4  s4\r\n"
     "     .\r\n"
     "       6  s6\r\n       7  s7\r\n       8  s8\r\n       9  s9\r\n"},
    {"worked example of ten images",
     {"img/a.png", "", "img/c.png", "img/d.png", "img/e.png", nullptr, "img/g.png", "img/h.png",
      "img/i.png", "img/j.png"},
     kWorkedExampleImages},
    {"sixty-nine elements, 61 dots", numberedSrcs(69),
     " <image>:\t69\r\n"
     "       1  s1\r\n       2  s2\r\n       3  s3\r\n       4  s4\r\n"
     "     " +
         std::string(61, '.') +
         "\r\n"
         "      66  s66\r\n      67  s67\r\n      68  s68\r\n      69  s69\r\n"},
    {"a hundred elements, still 61 dots", numberedSrcs(100),
     " <image>:\t100\r\n"
     "       1  s1\r\n       2  s2\r\n       3  s3\r\n       4  s4\r\n"
     "     " +
         std::string(61, '.') +
         "\r\n"
         "      97  s97\r\n      98  s98\r\n      99  s99\r\n     100  s100\r\n"},
    {"five-digit element numbers", numberedSrcs(10000),
     " <image>:\t10000\r\n"
     "       1  s1\r\n       2  s2\r\n       3  s3\r\n       4  s4\r\n"
     "     " +
         std::string(61, '.') +
         "\r\n"
         "    9997  s9997\r\n    9998  s9998\r\n    9999  s9999\r\n    10000  s10000\r\n"},
    {"http:// stripped only at the very start, in lower case",
     {"http://", "https://a/b", "HTTP://c/d", "x http://e", "http://f/g", "http:/h"},
     " <image>:\t6\r\n"
     "       1  \r\n"
     "       2  https://a/b\r\n"
     "       3  HTTP://c/d\r\n"
     "       4  x http://e\r\n"
     "       5  f/g\r\n"
     "       6  http:/h\r\n"},
    // CR and LF as references: written as such, the page's line ends become LF alone.
    {"page text made safe to print",
     {"a\x1b[2Jb\tc\x7f\u0085\u00e9&#13;&#10;"},
     " <image>:\t1\r\n"
     "       1  a?[2Jb\tc??\u00e9??\r\n"},
};

TEST(TextReport, ImagesBlockAndListing) {
  for (const ListingCase& c : kListingCases) {
    SCOPED_TRACE(c.what);
    const ReportRun run = runReport("<title>T</title>" + elements("img", c.images));
    EXPECT_EQ(run.output, reportWithImages(c.expectedBlock));
    // One pause of a millisecond per element visited, listed or elided, up to a second.
    EXPECT_EQ(run.slept, std::min<long long>(static_cast<long long>(c.images.size()), 1000));
  }
}

// A millisecond per element, elements of all five blocks together, but a second at most in
// one report, so that a page of many elements cannot hold the cycle.
TEST(TextReport, PausesAtMostASecondInOneReport) {
  // 300 images, 299 scripts, 200 embeds and as many plugins: 999 elements.
  const std::string ordinary = "<title>T</title>" + elements("img", numberedSrcs(300)) +
                               elements("script", numberedSrcs(299)) +
                               elements("embed", numberedSrcs(200));
  // One short of the limit, so the sum is still exact: 300 + 299 + 200, and 200 again because each
  // embed is visited in the plugin block as well.
  EXPECT_EQ(runReport(ordinary).slept, 999);
  // 5,999 elements now. A limit kept for each block by itself would give 300 + 299 + 200 + 1000 +
  // 200 = 1999, so 1000 shows that the blocks share one limit.
  EXPECT_EQ(runReport(ordinary + elements("applet", numberedSrcs(5000))).slept, 1000);
}

// The title of three blanks is printed as it is after the usual leading blank, not as "(none)". An
// empty href still counts as a link, unlike an empty SRC: two anchors and one area make 3. The
// style element and the stylesheet link make 2, and the single embed is listed again under
// plugins.
TEST(TextReport, EveryBlockInItsOrderWithTheOtherCounts) {
  const std::string page = "<title>   </title>" + elements("script", {"js"}) +
                           elements("embed", {"e"}) + elements("applet", {"", "ap"}) +
                           "<a href></a><a href=x></a><area href=y>" + "<form></form>" +
                           std::string("<style></style>") + "<link rel=stylesheet>";
  EXPECT_EQ(runReport(page).output,
            "\r\n__ Doc <title> _____\r\n"
            "    \r\n"
            "\r\n__ Count of \"SRC=\" Attribs per Element Type _____\r\n"
            " <image>:\t0\r\n"
            " <script>:\t1\r\n"
            "       1  js\r\n"
            " <embed>:\t1\r\n"
            "       1  e\r\n"
            " <applet>:\t1\r\n"
            "       1  no SRC= for this element\r\n"
            "       2  ap\r\n"
            " <plugin>:\t1\r\n"
            "       1  e\r\n"
            "\r\n__ Count of Other Elements _____\r\n"
            " Stylesheets: \t2\r\n"
            " Links (href):\t3\r\n"
            " Forms:       \t1\r\n");
}

// Whole pages through the cycle's own parse.

std::string reportOnRealPage(std::u16string page) {
  MemoryConsole console;
  // The module is given this local console, so finishModule has to run before the function returns
  // and the console is gone.
  initModule({}, &console);
  writeTextReport(loadPage(pageTextOf(page)), console, nullptr);
  finishModule();
  return utf16ToUtf8(console.output);
}

// Compared with the table's row of ten images, the missing and the empty SRC have changed places
// (elements 2 and 6), yet the same block is expected. The object element is what the applet block
// lists without a SRC, as the page has no applet tag. The anchor with just a name is no link, so
// the anchor and the area with href make 2.
TEST(TextReportOnRealPages, WorkedExample) {
  const std::string page =
      "<!DOCTYPE html><html><head><title>Ten images</title>"
      "<link rel=stylesheet href=a.css><style>p{}</style></head><body>"
      "<img src=img/a.png><img><img src=img/c.png><img src=img/d.png><img src=img/e.png>"
      "<img src=''><img src=img/g.png><img src=img/h.png><img src=img/i.png>"
      "<img src=img/j.png><a href=x>x</a><map><area href=y></map><a name=n>n</a>"
      "<form><input></form><script src='http://cdn.example/s.js'></script>"
      "<embed src=HTTP://e.example/m.swf><object data=o></object></body></html>";
  EXPECT_EQ(reportOnRealPage(text(page)),
            "\r\n__ Doc <title> _____\r\n"
            " Ten images\r\n"
            "\r\n__ Count of \"SRC=\" Attribs per Element Type _____\r\n" +
                kWorkedExampleImages +
                " <script>:\t1\r\n"
                "       1  cdn.example/s.js\r\n"
                " <embed>:\t1\r\n"
                "       1  HTTP://e.example/m.swf\r\n"
                " <applet>:\t0\r\n"
                "       1  no SRC= for this element\r\n"
                " <plugin>:\t1\r\n"
                "       1  HTTP://e.example/m.swf\r\n"
                "\r\n__ Count of Other Elements _____\r\n"
                " Stylesheets: \t2\r\n"
                " Links (href):\t2\r\n"
                " Forms:       \t1\r\n");
}

TEST(TextReportOnRealPages, DemoHomePage) {
  // The page that ./scripts/demo serves first: its report shows every part of the listing.
  std::ifstream file(VEXLOR_SOURCE_DIR "/demo/site/index.html", std::ios::binary);
  // Stops here if the file cannot be opened; going on would compare the report of an empty page
  // and hide the real cause.
  ASSERT_TRUE(file) << "demo/site/index.html";
  // The extra parentheses around the first iterator keep this from being read as the declaration
  // of a function.
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The demo page and this text must change together. It has 11 images, so 11 - 8 = 3 are left out
  // as dots; 9 have a SRC, and of the two without one, number 3 is listed and the other falls
  // under the dots.
  EXPECT_EQ(reportOnRealPage(text(page)),
            "\r\n__ Doc <title> _____\r\n"
            " Harbour Street Bakery\r\n"
            "\r\n__ Count of \"SRC=\" Attribs per Element Type _____\r\n"
            " <image>:\t9\r\n"
            "       1  img/logo.png\r\n"
            "       2  img/sourdough.png\r\n"
            "       3  no SRC= for this element\r\n"
            "       4  img/baguette.png\r\n"
            "     ...\r\n"
            "       8  img/ciabatta.png\r\n"
            "       9  img/challah.png\r\n"
            "      10  127.0.0.1/img/pretzel.png\r\n"
            "      11  img/no-script.png\r\n"
            " <script>:\t2\r\n"
            "       1  js/menu.js\r\n"
            "       2  no SRC= for this element\r\n"
            "       3  https://127.0.0.1/js/analytics.js\r\n"
            " <embed>:\t1\r\n"
            "       1  media/oven.mp4\r\n"
            " <applet>:\t0\r\n"
            "       1  no SRC= for this element\r\n"
            " <plugin>:\t1\r\n"
            "       1  media/oven.mp4\r\n"
            "\r\n__ Count of Other Elements _____\r\n"
            " Stylesheets: \t3\r\n"
            " Links (href):\t4\r\n"
            " Forms:       \t1\r\n");
}

TEST(TextReportOnRealPages, EmptyPageAndControlText) {
  EXPECT_EQ(reportOnRealPage(u""),
            "\r\n__ Doc <title> _____\r\n (none)\r\n"
            "\r\n__ Count of \"SRC=\" Attribs per Element Type _____\r\n"
            " <image>:\t0\r\n <script>:\t0\r\n <embed>:\t0\r\n <applet>:\t0\r\n <plugin>:\t0\r\n" +
                std::string(kOtherCountsZero));
  // The digits after \x9b are written as escapes too, because a hex escape takes in every hex
  // digit that follows: "\x9b" and "1A" run together would be one character.
  const std::string report =
      reportOnRealPage(u"<title>\x1b]0;owned\x07 x\tz\r\ny</title><img src='\x1b[2J\x9b\x31\x41'>");
  // The parser turns CR LF in the page into a single LF, so one question mark stands between "z"
  // and "y". The tab is kept.
  EXPECT_NE(report.find("\r\n ?]0;owned? x\tz?y\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("       1  ?[2J?1A\r\n"), std::string::npos) << report;
}

std::u16string repeated(std::u16string_view piece, int times, std::u16string_view tail = {}) {
  std::u16string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out += tail;
}

VEXLOR_SLOW_TEST(TextReportOnRealPages, HostilePagesEndInAReport) {
  struct Case {
    const char* what;
    std::u16string page;
    std::vector<std::string> expectedLines;  // each somewhere in the report
  };
  // The SRC comes after 10,000 other attributes and in upper case, so the row fails if attributes
  // are cut off at some number or names are matched by case.
  std::u16string manyAttributes = u"<embed";
  for (int i = 0; i < 10000; ++i) manyAttributes += u" a" + text(std::to_string(i)) + u"=1";
  manyAttributes += u" SRC=last>";
  // Scripts inside svg are not HTML scripts and count 0, while an img tag ends the svg and becomes
  // an ordinary image. Inside a math mi element an img is an HTML image as well, so it is counted
  // there. The table row checks that an image below 200,000 open cells is still found.
  const std::vector<Case> cases = {
      {"nested table cells",
       repeated(u"<table><tr><td>", 200000, u"<img src=deep>"),
       {" <image>:\t1\r\n       1  deep\r\n"}},
      {"nested svg",
       repeated(u"<svg>", 200000, u"<script src=s></script><img src=out>"),
       {" <script>:\t0\r\n", " <image>:\t1\r\n       1  out\r\n"}},
      {"nested math",
       repeated(u"<math><mi>", 100000, u"<img src=m>"),
       {" <image>:\t1\r\n       1  m\r\n"}},
      {"200,000 images",
       repeated(u"<img src=i>", 200000),
       {" <image>:\t200000\r\n       1  i\r\n", "     " + std::string(61, '.') + "\r\n",
        "    199997  i\r\n    199998  i\r\n    199999  i\r\n    200000  i\r\n"}},
      {"10,000 attributes", manyAttributes, {" <embed>:\t1\r\n       1  last\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string report = reportOnRealPage(c.page);
    for (const std::string& line : c.expectedLines) {
      EXPECT_NE(report.find(line), std::string::npos) << line;
    }
    // The forms line is the last of the report, so this shows that it was written to its end and
    // not broken off after the pieces found above.
    EXPECT_TRUE(report.ends_with(" Forms:       \t0\r\n"));
  }
}

}  // namespace
}  // namespace vexlor::testing
