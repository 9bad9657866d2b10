// The page summary on small pages, checked against the tree an HTML5 browser (scripting
// disabled) builds from the same text, and on hostile pages that must end without a crash.
// Each element is named by the attribute value the summary keeps of it: SRC for the five
// collections, href for links, action for forms.
#include "report/page_summary.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/prctl.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/address_space.h"
#include "support/strings.h"

namespace vexlor {
namespace {

using testing::kUnderAddressSanitizer;

PageSummary parsePage(std::string_view utf8Page) { return summarizePage(bytesOf(utf8Page)); }

// The page as UTF-8 (an unpaired surrogate becomes U+FFFD, as the client's decoding makes it).
PageSummary parsePage(const std::u16string& page) { return parsePage(utf16ToUtf8(page)); }

std::string valuesOf(const std::vector<AttributeValue>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ",";
    out += values[i] ? std::string(*values[i]) : "(none)";
  }
  return out + "]";
}

// What the reports read from a page, in one line.
std::string summarize(const PageSummary& page) {
  const std::string plugins = valuesOf(page.sources(SrcCollection::kPlugins));
  const std::string embeds = valuesOf(page.sources(SrcCollection::kEmbeds));
  EXPECT_EQ(plugins, embeds) << "the plugins of a document are its embed elements";
  const std::vector<AttributeValue> links(page.linkHrefs.begin(), page.linkHrefs.end());
  return "title=[" + page.title + "] images=" + valuesOf(page.images) +
         " scripts=" + valuesOf(page.scripts) + " embeds=" + embeds +
         " applets=" + valuesOf(page.applets) + " links=" + valuesOf(links) +
         " forms=" + valuesOf(page.formActions) +
         " sheets=" + std::to_string(page.styleSheetHrefs.size());
}

constexpr char kNothing[] = "images=[] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=0";

struct PageCase {
  const char* what;
  const char* page;
  std::string expected;
};

std::string titleOnly(const char* title) {
  return "title=[" + std::string(title) + "] " + kNothing;
}

// Expected summaries are those of an HTML5 browser's tree for the same text.
const PageCase kPageCases[] = {
    {"empty page", "", titleOnly("")},
    {"title of blanks only", "<title>   </title>", titleOnly("   ")},
    {"second title ignored", "<title>One</title><title>Two</title>", titleOnly("One")},
    {"SVG title is not the title", "<svg><title>Pic</title></svg>", titleOnly("")},
    {"HTML title after an SVG one", "<svg><title>Pic</title></svg><title>Real</title>",
     titleOnly("Real")},
    {"title references decoded", "<title>A &amp; B &lt;&copy</title>", titleOnly("A & B <\u00a9")},
    {"title holds text, not markup", "<title><b>x</b></title>", titleOnly("<b>x</b>")},
    {"title in the body", "<body><p>x<title>late</title>", titleOnly("late")},
    {"form inside form is one form",
     "<form action=f1><form action=f2></form><input></form><form action=f3></form>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[] forms=[f1,f3] sheets=0"},
    {"form inside table, second form dropped",
     "<table><form action=tf><tr><td><form action=inner></td></tr></table>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[] forms=[tf] sheets=0"},
    {"template contents count nowhere",
     "<template><img src=t><script src=ts></script><title>T</title><a href=x>l</a>"
     "<form></form><style></style></template><img src=o>",
     "title=[] images=[o] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=0"},
    {"nested templates", "<template><template><img src=tt></template><img src=t></template>",
     titleOnly("")},
    {"image start tag becomes img", "<image src=i src=x>",
     "title=[] images=[i] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=0"},
    {"SVG image is no img", "<svg><image src=si></image></svg>", titleOnly("")},
    {"SVG script is no script", "<svg><script src=s></script></svg><script src=h></script>",
     "title=[] images=[] scripts=[h] embeds=[] applets=[] links=[] forms=[] sheets=0"},
    {"misnested a duplicated into the p", "<a href=a1><p>text</a>more",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[a1,a1] forms=[] sheets=0"},
    {"a inside a closes the first", "<a href=a1>one<a href=a2>two",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[a1,a2] forms=[] sheets=0"},
    {"a reconstructed after a block", "<b><a href=a1><div>block</a>tail</div>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[a1,a1] forms=[] sheets=0"},
    {"a reopened in a new p", "<p><a href=a1><p>x",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[a1,a1] forms=[] sheets=0"},
    {"area with href is a link", "<map><area href=ar><area></map>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[ar] forms=[] sheets=0"},
    {"a without href is no link", "<a>x</a><a href=''>y</a><a HREF=u>z</a>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[,u] forms=[] sheets=0"},
    {"SVG a is no link", "<svg><a href=sa></a></svg>", titleOnly("")},
    {"style sheets by rel token",
     "<link rel='alternate stylesheet'><link rel=STYLESHEET><link rel=stylesheets>"
     "<link rel=' icon\tStyleSheet '><link><link rel=icon><style></style>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=4"},
    {"SVG style is a style sheet", "<svg><style></style></svg>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=1"},
    {"object and applet are applets, in tree order",
     "<object src=o data=x><applet src=ap></applet></object><embed src=e>",
     "title=[] images=[] scripts=[] embeds=[e] applets=[o,ap] links=[] forms=[] sheets=0"},
    {"SVG object is none, embed breaks out of SVG",
     "<svg><object src=so></object><embed src=se></svg>",
     "title=[] images=[] scripts=[] embeds=[se] applets=[] links=[] forms=[] sheets=0"},
    {"noscript content is markup", "<noscript><img src=n src=a></noscript>",
     "title=[] images=[n] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=0"},
    {"noscript in head", "<head><noscript><link rel=stylesheet><style></style></noscript></head>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=2"},
    {"foster-parented img before the table", "<table><img src=f><tr><td><img src=c></table>",
     "title=[] images=[f,c] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=0"},
    {"img in MathML and SVG integration points and breaking out",
     "<math><mi><img src=m></mi></math><svg><img src=s><foreignObject><img src=fo>",
     "title=[] images=[m,s,fo] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=0"},
    {"isindex is an unknown element", "<form action=f1></form><isindex name=q><form action=f2>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[] forms=[f1,f2] sheets=0"},
    {"frameset drops body content", "<frameset><img src=x></frameset>", titleOnly("")},
    {"text-only elements hold no tags",
     "<textarea><img src=no></textarea><xmp><img src=no2></xmp><noembed><img src=no3></noembed>"
     "<iframe><img src=no4></iframe><plaintext><img src=no5>",
     titleOnly("")},
    {"tree order across depths",
     "<img src=1><div><img src=2><span><img src=3></span></div><img src=4>",
     "title=[] images=[1,2,3,4] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=0"},
    {"script in head and body",
     "<head><script src=h src=a.js></script></head><body><script src=b></script>",
     "title=[] images=[] scripts=[h,b] embeds=[] applets=[] links=[] forms=[] sheets=0"},
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.what; }

class CollectionsMatchTheBrowserTree : public ::testing::TestWithParam<PageCase> {};

TEST_P(CollectionsMatchTheBrowserTree, OnThisPage) {
  const PageCase& c = GetParam();
  EXPECT_EQ(summarize(parsePage(std::string_view(c.page))), c.expected) << c.page;
}

INSTANTIATE_TEST_SUITE_P(Pages, CollectionsMatchTheBrowserTree, ::testing::ValuesIn(kPageCases),
                         [](const ::testing::TestParamInfo<PageCase>& info) {
                           return vexlor::testing::testNameOf(info.param.what);
                         });

struct SrcCase {
  const char* what;
  const char* page;
  std::optional<std::u16string> expected;  // the SRC value of the page's first img
};

const SrcCase kSrcCases[] = {
    {"upper-case attribute", "<IMG SRC=\"a.png\">", u"a.png"},
    {"mixed-case attribute", "<img SrC=b>", u"b"},
    {"no attribute", "<img id=x>", std::nullopt},
    {"empty value", "<img src=''>", u""},
    {"first of two", "<img src=first src=second>", u"first"},
    {"blanks kept", "<img src='  spaced  '>", u"  spaced  "},
    {"address not resolved", "<img src=/rel/x.png>", u"/rel/x.png"},
    {"references decoded", "<img src=\"x?a=1&amp;b=2&lt;&#x41;&#65;&copy;\">",
     u"x?a=1&b=2<AA\u00a9"},
    {"legacy reference before = stays", "<img src=\"x?a=1&copy=2&copy\">", u"x?a=1&copy=2\u00a9"},
    {"bad numeric references", "<img src=\"&#0;&#x110000;&#128;&#xD800;\">",
     u"\ufffd\ufffd\u20ac\ufffd"},
    {"character outside the BMP", "<img src=\"&#x1F600;\u00e9\">", u"\U0001F600\u00e9"},
    {"image start tag", "<image src=i.png>", u"i.png"},
};

void PrintTo(const SrcCase& c, std::ostream* os) { *os << c.what; }

class SrcValueAsWrittenWithReferencesDecoded : public ::testing::TestWithParam<SrcCase> {};

TEST_P(SrcValueAsWrittenWithReferencesDecoded, OnThisImage) {
  const SrcCase& c = GetParam();
  const PageSummary page = parsePage(std::string_view(c.page));
  ASSERT_EQ(page.images.size(), 1u);
  std::optional<std::u16string> src;
  if (page.images[0]) src = utf8ToUtf16(*page.images[0]);
  EXPECT_EQ(src, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Images, SrcValueAsWrittenWithReferencesDecoded,
                         ::testing::ValuesIn(kSrcCases),
                         [](const ::testing::TestParamInfo<SrcCase>& info) {
                           return vexlor::testing::testNameOf(info.param.what);
                         });

TEST(PageSummaryTest, EveryCollectionKeepsItsValues) {
  const PageSummary page = parsePage(std::string_view(
      "<img src=i><script src=s></script><embed src=e><applet src=ap></applet>"
      "<object src=o></object><a href=h src=l></a><form src=f action=/go></form><form></form>"
      "<link rel=stylesheet href=c.css><style></style><link rel=stylesheet>"));
  // The object is an applet too, after the applet element.
  EXPECT_EQ(summarize(page),
            "title=[] images=[i] scripts=[s] embeds=[e] applets=[ap,o] links=[h] "
            "forms=[/go,(none)] sheets=3");
  EXPECT_EQ(valuesOf(page.styleSheetHrefs), "[c.css,(none),(none)]");
}

struct BaseHrefCase {
  const char* name;
  const char* page;
  std::optional<std::u16string> expected;
};

void PrintTo(const BaseHrefCase& c, std::ostream* os) { *os << c.name; }

class BaseHrefOfTheFirstBaseWithOne : public ::testing::TestWithParam<BaseHrefCase> {};

TEST_P(BaseHrefOfTheFirstBaseWithOne, OnThisPage) {
  const PageSummary page = parsePage(std::string_view(GetParam().page));
  std::optional<std::u16string> baseHref;
  if (page.baseHref) baseHref = utf8ToUtf16(*page.baseHref);
  EXPECT_EQ(baseHref, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BaseHrefOfTheFirstBaseWithOne,
    ::testing::Values(
        BaseHrefCase{"NoBase", "<img src=a>", std::nullopt},
        BaseHrefCase{"BaseWithoutHref", "<base target=x>", std::nullopt},
        BaseHrefCase{"EmptyHrefCounts", "<base href=''><base href=/b/>", u""},
        BaseHrefCase{"FirstWithHrefWins", "<base target=x><base href=/a/><base href=/b/>", u"/a/"},
        BaseHrefCase{"AsWrittenReferencesDecoded", "<base HREF=' /a&amp;b/ '>", u" /a&b/ "},
        BaseHrefCase{"InTheBody", "<p>x</p><base href=/late/>", u"/late/"},
        BaseHrefCase{"NotInsideATemplate", "<template><base href=/t/></template>", std::nullopt},
        BaseHrefCase{"NotAnSvgBase", "<svg><base href=/s/></svg>", std::nullopt}),
    [](const ::testing::TestParamInfo<BaseHrefCase>& info) {
      return std::string(info.param.name);
    });

TEST(PageSummaryTest, TextBeyondTheBasicPlaneAndReplacedSurrogates) {
  std::u16string page = u"<title>a\u00e9\U0001F600";
  page += char16_t{0xD800};  // unpaired high surrogate
  page += u"b";
  page += char16_t{0xDC00};  // unpaired low surrogate
  page += u"</title><img src='";
  page += char16_t{0xDBFF};
  page += u"\u4e2d'>";
  const PageSummary summary = parsePage(page);
  EXPECT_EQ(utf8ToUtf16(summary.title), u"a\u00e9\U0001F600\ufffdb\ufffd");
  EXPECT_EQ(utf8ToUtf16(summary.images.at(0).value()), u"\ufffd\u4e2d");
}

TEST(PageSummaryTest, ControlCharactersReachTheCallerAsParsed) {
  // NUL in a title or value becomes U+FFFD and CR LF becomes LF; the other control characters
  // and noncharacters come through as a browser keeps them, and making them safe to print is
  // the report's job.
  std::u16string page = u"<title>a";
  page += char16_t{0};
  page += u"\x01\x1b[2J\x7f\x85\r\nz\ufdd0\U0001FFFF</title><img src='\x1b]0;x\x07\r\n\v";
  page += char16_t{0};
  page += u"'>";
  const PageSummary summary = parsePage(page);
  EXPECT_EQ(utf8ToUtf16(summary.title), u"a\ufffd\x01\x1b[2J\x7f\x85\nz\ufdd0\U0001FFFF");
  EXPECT_EQ(utf8ToUtf16(summary.images.at(0).value()), u"\x1b]0;x\x07\n\v\ufffd");
}

TEST(PageSummaryTest, ReferencesToControlCharactersAreKeptOrRemapped) {
  // As a browser decodes them: kept, except that 0x80 to 0x9F map through windows-1252 and a
  // reference to 0x81 (a hole in that table) stays itself.
  const PageSummary summary = parsePage(std::string_view(
      "<title>&#x1b;|&#xFDD0;|&#1;|&#x7f;|&#x81;|&#x9b;</title><img src='&#x1b;[2J&#x85;'>"));
  EXPECT_EQ(utf8ToUtf16(summary.title), u"\x1b|\ufdd0|\x01|\x7f|\u0081|\u203a");
  EXPECT_EQ(utf8ToUtf16(summary.images.at(0).value()), u"\x1b[2J\u2026");
}

// The text report's summary leaves the resources out and keeps everything else.
TEST(PageSummaryTest, WithoutResourcesTheRestIsTheSame) {
  const std::string_view page =
      "<title>T</title><base href=/b/><img src=a srcset=\"b 2x, c 3x\"><script src=s></script>"
      "<link rel=\"stylesheet icon\" href=l><embed src=e><object data=o></object>"
      "<svg><image href=i /></svg><a href=x>x</a><form action=f></form><style></style>";
  const PageSummary all = summarizePage(bytesOf(page));
  const PageSummary reports = summarizePage(bytesOf(page), false);
  EXPECT_EQ(all.resources.size(), 8u);
  EXPECT_TRUE(reports.resources.empty());
  EXPECT_EQ(reports.title, all.title);
  EXPECT_EQ(reports.baseHref, all.baseHref);
  EXPECT_EQ(reports.images, all.images);
  EXPECT_EQ(reports.scripts, all.scripts);
  EXPECT_EQ(reports.embeds, all.embeds);
  EXPECT_EQ(reports.applets, all.applets);
  EXPECT_EQ(reports.styleSheetHrefs, all.styleSheetHrefs);
  EXPECT_EQ(reports.linkHrefs, all.linkHrefs);
  EXPECT_EQ(reports.formActions, all.formActions);
}

TEST(PageSummaryTest, EmptySummaryAndEmptyPage) {
  EXPECT_EQ(summarize(PageSummary{}), titleOnly(""));
  EXPECT_EQ(summarize(parsePage(std::string_view())), titleOnly(""));
}

TEST(PageSummaryTest, CopiesKeepTheTreeTheirViewsPointInto) {
  PageSummary copy;
  {
    const PageSummary page = parsePage(std::string_view("<title>T</title><img src=x><form>"));
    copy = page;
  }
  EXPECT_EQ(summarize(copy),
            "title=[T] images=[x] scripts=[] embeds=[] applets=[] links=[] "
            "forms=[(none)] sheets=0");
}

// Bytes the process holds: its mappings, counting of the allocator's heap only what is in use
// (large arrays and pages are mappings of their own, at their capacity).
size_t bytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return testing::addressSpaceInUse() - info.arena + info.uordblks;
}

TEST(PageSummaryTest, ItsEndGivesBackTheParsedTree) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
  std::string page;
  for (int i = 0; i < 100000; ++i) page += "<p><img src=" + std::to_string(i) + ">text</p>";
  std::optional<PageSummary> summary;
  const size_t before = bytesInUse();
  summary = parsePage(std::string_view(page));
  const size_t parsed = bytesInUse();
  summary.reset();
  const size_t ended = bytesInUse();
  // The tree of 300,000 elements and texts takes many megabytes; after the summary's end, less
  // than one stays (the allocator's own bookkeeping may move a little).
  EXPECT_GT(parsed, before + (10u << 20));
  EXPECT_LT(ended, before + (1u << 20));
}

// A page handed over is parsed where it lies: the summary may make no second copy of its 21 MB of
// UTF-8, not even for a moment, nor of the texts that character references and CR LF pairs
// interrupt.
TEST(PageSummaryTest, AMovedPageIsNeverCopied) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
  EXPECT_TRUE(testing::childExitsWithZero([] {
    // In small pages, so that the peak counts only what was touched.
    if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) return 10;
    ByteBuffer text;
    const auto add = [&text](std::string_view piece) { text.append(piece.data(), piece.size()); };
    for (int i = 0; i < 20000; ++i) {
      add("<p>words &amp; more w\u00F6rds\r\n");
      add(std::string(1000, 'x'));
      add(" &lt;tag&gt; and the rest of the paragraph\r\n");
    }
    const size_t pageBytes = text.size();
    if (!testing::resetResidentPeak()) return 11;
    const size_t before = testing::residentPeak();
    const PageSummary summary = summarizePage(std::move(text));
    if (!summary.linkHrefs.empty()) return 12;
    // The tree's own arrays (its nodes and the pieces of texts that references interrupt)
    // take a few megabytes; a copy would take all of the page.
    return testing::residentPeak() < before + pageBytes / 4 ? 0 : 13;
  }));
}

// Hostile pages: each must end in a summary, not a crash or a stack overflow.

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

constexpr size_t kDeep = 200000;

TEST(PageSummaryHostileTest, DeeplyNestedTableCells) {
  const PageSummary page = parsePage(repeat("<table><tr><td>", kDeep) + "<img src=deep><a href=x>");
  EXPECT_EQ(valuesOf(page.images), "[deep]");
  EXPECT_EQ(page.linkHrefs.size(), 1u);
}

TEST(PageSummaryHostileTest, DeeplyNestedSvgAndMath) {
  const PageSummary svg =
      parsePage(repeat("<svg>", kDeep) + "<script src=s></script><style></style>");
  EXPECT_EQ(svg.scripts.size(), 0u);
  EXPECT_EQ(svg.styleSheetHrefs.size(), 1u);
  const PageSummary math = parsePage(repeat("<math><mrow>", kDeep / 2) + "<mi><img src=m>");
  EXPECT_EQ(math.images.size(), 1u);
}

TEST(PageSummaryHostileTest, TenThousandAttributes) {
  std::string page = "<img";
  for (int i = 0; i < 10000; ++i) page += " a" + std::to_string(i) + "=v";
  page += " SRC=last>";
  EXPECT_EQ(valuesOf(parsePage(page).images), "[last]");
}

TEST(PageSummaryHostileTest, TwentyMegabyteTitle) {
  const size_t size = 20u << 20;
  std::string page = "<title>";
  page.append(size, 'x');
  page += "</title>";
  const PageSummary summary = parsePage(page);
  EXPECT_EQ(summary.title.size(), size);
  EXPECT_EQ(summary.title.find_first_not_of('x'), std::string::npos);
}

TEST(PageSummaryHostileTest, FiveMegabyteSrc) {
  const size_t size = 5u << 20;
  std::u16string page = u"<img src=\"";
  page.append(size, u'\u00e9');
  page += u"\">";
  const PageSummary summary = parsePage(page);
  ASSERT_EQ(summary.images.size(), 1u);
  const std::u16string src = utf8ToUtf16(summary.images[0].value());
  EXPECT_EQ(src.size(), size);
  EXPECT_EQ(src.find_first_not_of(u'\u00e9'), std::u16string::npos);
}

TEST(PageSummaryHostileTest, TwoHundredThousandImages) {
  std::string page;
  for (size_t i = 0; i < kDeep; ++i) page += "<img src=" + std::to_string(i) + ">";
  const PageSummary summary = parsePage(page);
  ASSERT_EQ(summary.images.size(), kDeep);
  EXPECT_EQ(summary.images.front(), "0");
  EXPECT_EQ(summary.images.back(), "199999");
}

TEST(PageSummaryHostileTest, NulsSurrogatesAndControlsEverywhere) {
  // Every code unit below 0x100 and every surrogate shape, in text, tag names and attributes.
  std::u16string page;
  for (char16_t c = 0; c < 0x100; ++c) {
    page += u"<img src='";
    page += c;
    page += u"' ";
    page += c;
    page += u"=x><";
    page += c;
    page += u">";
    // A low surrogate before a high one: neither has a partner.
    page += char16_t(0xDC00 + c);
    page += char16_t(0xD800 + c);
  }
  page += u"<title>";
  page += char16_t{0};
  page += char16_t{0xDC00};
  page += u"</title>";
  const PageSummary summary = parsePage(page);
  // One img per round whatever the character; in the title, the NUL and the unpaired surrogate
  // each become U+FFFD.
  EXPECT_EQ(summary.images.size(), 256u);
  EXPECT_EQ(utf8ToUtf16(summary.title), u"\uFFFD\uFFFD");
}

}  // namespace
}  // namespace vexlor
