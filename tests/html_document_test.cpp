// The real HTML document on small pages, checked against the tree an HTML5 browser (scripting
// disabled) builds from the same text, and on hostile pages that must end without a crash.
// Nothing here depends on which parser the document uses.
#include "document/html_document.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/prctl.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "support/address_space.h"
#include "support/strings.h"

namespace vexlor {
namespace {

using testing::kUnderAddressSanitizer;

// Writes the page in one piece and closes the document, so that callers get a finished page to
// read.
std::shared_ptr<IHTMLDocument2> parsePage(std::u16string page) {
  auto document = createHtmlDocument();
  document->write({OleVariant::string(std::move(page))});
  document->close();
  return document;
}

// Widens the page to UTF-16 and takes the same path as the overload above.
std::shared_ptr<IHTMLDocument2> parsePage(std::string_view utf8Page) {
  return parsePage(utf8ToUtf16(utf8Page));
}

// Throws for a null item or one that is no element, so a wrong index fails the test with a message
// instead of dereferencing null. A missing attribute and an empty one both come back as empty
// text; use getAttribute directly where the difference matters.
std::u16string attributeText(const std::shared_ptr<IDispatch>& item, const char16_t* name) {
  auto element = std::dynamic_pointer_cast<IHTMLElement>(item);
  if (!element) throw std::runtime_error("item is not an element");
  const OleVariant value = element->getAttribute(name, 0);
  EXPECT_TRUE(value.kind == OleVariant::Kind::kString || value.kind == OleVariant::Kind::kEmpty);
  return value.text;
}

// The ids of the collection's elements in order, as "[a,b]".
std::string idsOf(const std::shared_ptr<IHTMLElementCollection>& collection) {
  // Elements are identified by their id. A single element without one prints "[]", the same as an
  // empty collection, so an element that a case expects to see needs an id in the page.
  std::string ids = "[";
  const int32_t length = collection->get_length();
  for (int32_t i = 0; i < length; ++i) {
    if (i > 0) ids += ",";
    ids += utf16ToUtf8(attributeText(collection->item(i), u"id"));
  }
  return ids + "]";
}

// What the report reads from a document, in one line.
std::string summarize(IHTMLDocument2& document) {
  // Plugins are compared here and left out of the line, so every summary checks the pair without
  // another field in the expected texts.
  const std::string plugins = idsOf(document.get_plugins());
  const std::string embeds = idsOf(document.get_embeds());
  EXPECT_EQ(plugins, embeds) << "the plugins of a document are its embed elements";
  return "title=[" + utf16ToUtf8(document.get_title()) +
         "] images=" + idsOf(document.get_images()) + " scripts=" + idsOf(document.get_scripts()) +
         " embeds=" + embeds + " applets=" + idsOf(document.get_applets()) +
         " links=" + idsOf(document.get_links()) + " forms=" + idsOf(document.get_forms()) +
         " sheets=" + std::to_string(document.get_styleSheets()->get_length());
}

// The tail of summarize's line for a page whose collections are all empty. It must match that
// format character by character, including the order of the fields.
constexpr char kNothing[] = "images=[] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=0";

// The text in what is used twice: as the printed form of the case and, through testNameOf, as part
// of the test's name. expected is a std::string because titleOnly builds it at run time.
struct PageCase {
  const char* what;
  const char* page;
  std::string expected;
};

// Expected line for a page that has at most a title: titleOnly("One") gives "title=[One] images=[]
// ..." with sheets=0 at the end.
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
     "<form id=f1><form id=f2></form><input></form><form id=f3></form>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[] forms=[f1,f3] sheets=0"},
    {"form inside table, second form dropped",
     "<table><form id=tf><tr><td><form id=inner></td></tr></table>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[] forms=[tf] sheets=0"},
    {"template contents count nowhere",
     "<template><img id=t><script id=ts></script><title>T</title><a href=x>l</a>"
     "<form></form><style></style></template><img id=o>",
     "title=[] images=[o] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=0"},
    {"nested templates", "<template><template><img id=tt></template><img id=t></template>",
     titleOnly("")},
    {"image start tag becomes img", "<image id=i src=x>",
     "title=[] images=[i] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=0"},
    {"SVG image is no img", "<svg><image id=si></image></svg>", titleOnly("")},
    {"SVG script is no script", "<svg><script id=s></script></svg><script id=h></script>",
     "title=[] images=[] scripts=[h] embeds=[] applets=[] links=[] forms=[] sheets=0"},
    {"misnested a duplicated into the p", "<a href=x id=a1><p>text</a>more",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[a1,a1] forms=[] sheets=0"},
    {"a inside a closes the first", "<a href=x id=a1>one<a href=y id=a2>two",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[a1,a2] forms=[] sheets=0"},
    {"a reconstructed after a block", "<b><a href=x id=a1><div>block</a>tail</div>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[a1,a1] forms=[] sheets=0"},
    {"a reopened in a new p", "<p><a href=1 id=a1><p>x",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[a1,a1] forms=[] sheets=0"},
    {"area with href is a link", "<map><area href=x id=ar><area id=nohref></map>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[ar] forms=[] sheets=0"},
    {"a without href is no link", "<a id=n>x</a><a href='' id=e>y</a><a HREF=z id=u>z</a>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[e,u] forms=[] sheets=0"},
    {"SVG a is no link", "<svg><a href=x id=sa></a></svg>", titleOnly("")},
    {"style sheets by rel token",
     "<link rel='alternate stylesheet'><link rel=STYLESHEET><link rel=stylesheets>"
     "<link rel=' icon\tStyleSheet '><link><link rel=icon><style></style>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=4"},
    {"SVG style is a style sheet", "<svg><style></style></svg>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=1"},
    {"object and applet are applets, in tree order",
     "<object id=o data=x><applet id=ap></applet></object><embed id=e>",
     "title=[] images=[] scripts=[] embeds=[e] applets=[o,ap] links=[] forms=[] sheets=0"},
    {"SVG object is none, embed breaks out of SVG",
     "<svg><object id=so></object><embed id=se></svg>",
     "title=[] images=[] scripts=[] embeds=[se] applets=[] links=[] forms=[] sheets=0"},
    {"noscript content is markup", "<noscript><img id=n src=a></noscript>",
     "title=[] images=[n] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=0"},
    {"noscript in head", "<head><noscript><link rel=stylesheet><style></style></noscript></head>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=2"},
    {"foster-parented img before the table", "<table><img id=f><tr><td><img id=c></table>",
     "title=[] images=[f,c] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=0"},
    {"img in MathML and SVG integration points and breaking out",
     "<math><mi><img id=m></mi></math><svg><img id=s><foreignObject><img id=fo>",
     "title=[] images=[m,s,fo] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=0"},
    {"isindex is an unknown element", "<form id=f1></form><isindex name=q><form id=f2>",
     "title=[] images=[] scripts=[] embeds=[] applets=[] links=[] forms=[f1,f2] sheets=0"},
    {"frameset drops body content", "<frameset><img id=x></frameset>", titleOnly("")},
    {"text-only elements hold no tags",
     "<textarea><img id=no></textarea><xmp><img id=no2></xmp><noembed><img id=no3></noembed>"
     "<iframe><img id=no4></iframe><plaintext><img id=no5>",
     titleOnly("")},
    {"tree order across depths", "<img id=1><div><img id=2><span><img id=3></span></div><img id=4>",
     "title=[] images=[1,2,3,4] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=0"},
    {"script in head and body",
     "<head><script id=h src=a.js></script></head><body><script id=b></script>",
     "title=[] images=[] scripts=[h,b] embeds=[] applets=[] links=[] forms=[] sheets=0"},
};

// gtest finds this overload through the argument's namespace. Without it a failing case would be
// printed as the raw bytes of its struct.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.what; }

class CollectionsMatchTheBrowserTree : public ::testing::TestWithParam<PageCase> {};

// Two of the less obvious cases: in "<a href=x id=a1><p>text</a>more" the end tag comes inside the
// p, so the parser puts a copy of the a, id included, into the p, and the links are [a1,a1]. In
// "<table><img id=f><tr><td><img id=c></table>" the first image may not stand directly in a table
// and is moved before it, so the order is [f,c].
TEST_P(CollectionsMatchTheBrowserTree, OnThisPage) {
  const PageCase& c = GetParam();
  auto document = parsePage(std::string_view(c.page));
  // For the rel cases the count of 4 comes from "alternate stylesheet", "STYLESHEET", "
  // icon\tStyleSheet " and the style element; "stylesheets", "icon" and the link without a rel add
  // nothing.
  EXPECT_EQ(summarize(*document), c.expected) << c.page;
}

INSTANTIATE_TEST_SUITE_P(Pages, CollectionsMatchTheBrowserTree, ::testing::ValuesIn(kPageCases),
                         [](const ::testing::TestParamInfo<PageCase>& info) {
                           // gtest requires names that are unique within the suite and made of
                           // letters, digits and underscores, so the descriptions of two cases
                           // must still differ after this conversion.
                           return vexlor::testing::testNameOf(info.param.what);
                         });

struct SrcCase {
  const char* what;
  const char* page;
  std::u16string expected;  // the SRC text of the page's first img
};

// In an attribute, a reference without its semicolon is left alone when "=" or an alphanumeric
// follows: "&copy=2" stays as written, while the last "&copy", which ends at the quote, becomes
// U+00A9. Of the numeric ones, 0, 0x110000 and the surrogate 0xD800 become U+FFFD, and 128 maps
// through windows-1252 to the euro sign U+20AC.
const SrcCase kSrcCases[] = {
    {"upper-case attribute", "<IMG SRC=\"a.png\">", u"a.png"},
    {"mixed-case attribute", "<img SrC=b>", u"b"},
    {"no attribute", "<img id=x>", u""},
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
  // The document is a temporary and is released at the end of this statement, so the rest of the
  // test also relies on the collection staying usable without it.
  auto images = parsePage(std::string_view(c.page))->get_images();
  // Must stop the test on failure, because the next step reads item 0.
  ASSERT_EQ(images->get_length(), 1);
  auto element = std::dynamic_pointer_cast<IHTMLElement>(images->item(0));
  ASSERT_TRUE(element);
  // Attribute names are matched without regard to case. Both spellings are asked for, whichever
  // one the page uses.
  EXPECT_EQ(element->getAttribute(u"SRC", 0).text, c.expected);
  EXPECT_EQ(element->getAttribute(u"src", 0).text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Images, SrcValueAsWrittenWithReferencesDecoded,
                         ::testing::ValuesIn(kSrcCases),
                         [](const ::testing::TestParamInfo<SrcCase>& info) {
                           return vexlor::testing::testNameOf(info.param.what);
                         });

// The src value serves as a label here, even on elements such as a and form where HTML gives it no
// meaning. Each kind has its own letter or letters, so a getter that returns the wrong collection
// shows up at once.
TEST(HtmlDocumentTest, EveryCollectionGivesElementsWithTheirSrc) {
  auto document = parsePage(
      std::string_view("<img src=i><script src=s></script><embed src=e><applet src=ap></applet>"
                       "<object src=o></object><a href=h src=l></a><form src=f></form>"));
  struct Case {
    std::shared_ptr<IHTMLElementCollection> collection;
    int32_t length;
    std::u16string firstSrc;
  };
  // The object is an applet too, after the applet element.
  const Case cases[] = {{document->get_images(), 1, u"i"},   {document->get_scripts(), 1, u"s"},
                        {document->get_embeds(), 1, u"e"},   {document->get_plugins(), 1, u"e"},
                        {document->get_applets(), 2, u"ap"}, {document->get_links(), 1, u"l"},
                        {document->get_forms(), 1, u"f"}};
  for (const Case& c : cases) {
    // Names the failing collection by its expected src, since the assertions in the loop look the
    // same for all of them.
    SCOPED_TRACE(utf16ToUtf8(c.firstSrc));
    ASSERT_EQ(c.collection->get_length(), c.length);
    EXPECT_EQ(attributeText(c.collection->item(0), u"SRC"), c.firstSrc);
  }
  // The applets collection holds both kinds in tree order, so the object, written after the
  // applet, is item 1.
  EXPECT_EQ(attributeText(document->get_applets()->item(1), u"SRC"), u"o");
}

// expected tells two results apart: nullopt when no base element has an href, and empty text when
// the first href is there but empty.
struct BaseHrefCase {
  const char* name;
  const char* page;
  std::optional<std::u16string> expected;
};

void PrintTo(const BaseHrefCase& c, std::ostream* os) { *os << c.name; }

class BaseHrefOfTheFirstBaseWithOne : public ::testing::TestWithParam<BaseHrefCase> {};

// A base without an href is passed over, but an empty href ends the search: "<base href=''><base
// href=/b/>" gives empty text, not "/b/". The value is returned with its blanks and unresolved;
// only references are decoded.
TEST_P(BaseHrefOfTheFirstBaseWithOne, OnThisPage) {
  EXPECT_EQ(parsePage(std::string_view(GetParam().page))->get_baseHref(), GetParam().expected);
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

TEST(HtmlDocumentTest, TextCrossesTheUtf16BoundaryBothWays) {
  std::u16string page = u"<title>a\u00e9\U0001F600";
  page += char16_t{0xD800};  // unpaired high surrogate
  page += u"b";
  page += char16_t{0xDC00};  // unpaired low surrogate
  page += u"</title><img src='";
  page += char16_t{0xDBFF};
  // U+4E2D is no low surrogate, so the unit before it stays unpaired and is replaced alone; the
  // character itself must survive.
  page += u"\u4e2d'>";
  auto document = parsePage(page);
  // The emoji is a proper pair and passes unchanged. The high surrogate is followed by "b" and the
  // low one by "<", so each becomes a U+FFFD of its own and the "b" between them is kept.
  EXPECT_EQ(document->get_title(), u"a\u00e9\U0001F600\ufffdb\ufffd");
  EXPECT_EQ(attributeText(document->get_images()->item(0), u"SRC"), u"\ufffd\u4e2d");
}

TEST(HtmlDocumentTest, ControlCharactersReachTheCallerAsParsed) {
  // NUL in a title or value becomes U+FFFD and CR LF becomes LF; the other control characters
  // and noncharacters come through as a browser keeps them, and making them safe to print is
  // the report's job.
  std::u16string page = u"<title>a";
  // Added as a single character, because appending a literal stops at its first NUL.
  page += char16_t{0};
  page += u"\x01\x1b[2J\x7f\x85\r\nz\ufdd0\U0001FFFF</title><img src='\x1b]0;x\x07\r\n\v";
  page += char16_t{0};
  page += u"'>";
  auto document = parsePage(page);
  // Eight control or special characters go in between "a" and the end, and just two spots change:
  // the NUL after "a" and the CR LF before "z".
  EXPECT_EQ(document->get_title(), u"a\ufffd\x01\x1b[2J\x7f\x85\nz\ufdd0\U0001FFFF");
  EXPECT_EQ(attributeText(document->get_images()->item(0), u"SRC"), u"\x1b]0;x\x07\n\v\ufffd");
}

TEST(HtmlDocumentTest, ReferencesToControlCharactersAreKeptOrRemapped) {
  // As a browser decodes them: kept, except that 0x80 to 0x9F map through windows-1252 and a
  // reference to 0x81 (a hole in that table) stays itself.
  auto document = parsePage(std::string_view(
      "<title>&#x1b;|&#xFDD0;|&#1;|&#x7f;|&#x81;|&#x9b;</title><img src='&#x1b;[2J&#x85;'>"));
  // With the semicolons in place, 0x9B maps to U+203A here and 0x85 to U+2026 in the src below.
  // 0x7F lies just under the remapped range and is kept, as are 0x1B, 0x01 and the noncharacter
  // U+FDD0.
  EXPECT_EQ(document->get_title(), u"\x1b|\ufdd0|\x01|\x7f|\u0081|\u203a");
  EXPECT_EQ(attributeText(document->get_images()->item(0), u"src"), u"\x1b[2J\u2026");
}

// The getters must work before anything is written, and closing a document that got no text must
// leave it empty rather than fail.
TEST(HtmlDocumentTest, NewDocumentIsEmpty) {
  auto document = createHtmlDocument();
  EXPECT_EQ(summarize(*document), titleOnly(""));
  document->close();
  EXPECT_EQ(summarize(*document), titleOnly(""));
}

TEST(HtmlDocumentTest, WritesBeforeCloseMakeOnePage) {
  auto document = createHtmlDocument();
  // The title is split between two elements of one array, and the images come with a second call.
  // The pieces are joined with nothing in between, so the blank in "Split title" is the one
  // written at the end of the first piece.
  document->write({OleVariant::string(u"<title>Split "), OleVariant::string(u"title</title>")});
  document->write({OleVariant::string(u"<img id=a><img id=b>")});
  document->close();
  EXPECT_EQ(summarize(*document),
            "title=[Split title] images=[a,b] scripts=[] embeds=[] applets=[] links=[] forms=[] "
            "sheets=0");
}

TEST(HtmlDocumentTest, WriteAfterCloseStartsANewPage) {
  auto document = parsePage(std::string_view("<title>Old</title><img id=old>"));
  // The new page has no title on purpose: an empty title in the summary shows that the old page
  // was dropped as a whole, not merely added to or overwritten in part.
  document->write({OleVariant::string(u"<img id=new>")});
  document->close();
  EXPECT_EQ(summarize(*document),
            "title=[] images=[new] scripts=[] embeds=[] applets=[] links=[] forms=[] sheets=0");
}

TEST(HtmlDocumentTest, ClearEmptiesTheDocumentButNotWhatWasHandedOut) {
  auto document = parsePage(std::string_view("<title>T</title><img id=a src=x><form></form>"));
  // Both references are taken before clear, since the document has nothing to hand out afterwards.
  auto images = document->get_images();
  auto element = std::dynamic_pointer_cast<IHTMLElement>(images->item(0));
  document->clear();
  EXPECT_EQ(summarize(*document), titleOnly(""));
  // References obtained before stay usable until their holders let go.
  EXPECT_EQ(images->get_length(), 1);
  EXPECT_EQ(element->getAttribute(u"SRC", 0).text, u"x");
  EXPECT_EQ(attributeText(images->item(0), u"id"), u"a");
  // Goes one step further than clear: the element must keep its text alive after the last
  // reference to the document is gone.
  document.reset();
  EXPECT_EQ(element->getAttribute(u"src", 0).text, u"x");
}

// Bytes the process holds: its mappings, counting of the allocator's heap only what is in use
// (large arrays and pages are mappings of their own, at their capacity).
size_t bytesInUse() {
  // arena is what the allocator took from the system for its heap, and uordblks is the part of it
  // in use. With 100 MB mapped, an arena of 30 MB and 10 MB in use, the result is 80 MB: freed
  // memory that the allocator keeps for later does not count as held.
  const struct mallinfo2 info = mallinfo2();
  return testing::addressSpaceInUse() - info.arena + info.uordblks;
}

TEST(HtmlDocumentTest, ClearGivesBackTheParsedTree) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
  std::string page;
  // Each round makes three nodes: the p, the img and the text. The string itself lives until the
  // test ends, so it adds the same amount to all three measurements.
  for (int i = 0; i < 100000; ++i) page += "<p><img src=" + std::to_string(i) + ">text</p>";
  auto document = createHtmlDocument();
  {
    // The block ends the caller's array before the first measurement. Released later, it would
    // offset part of the growth that the test wants to see.
    const std::vector<OleVariant> psarray = {OleVariant::string(utf8ToUtf16(page))};
    document->write(psarray);
  }
  const size_t beforeClose = bytesInUse();
  document->close();
  const size_t parsed = bytesInUse();
  document->clear();
  const size_t cleared = bytesInUse();
  // The tree of 300,000 elements and texts takes many megabytes; after clear, less than one
  // stays (the allocator's own bookkeeping may move a little).
  EXPECT_GT(parsed, beforeClose + (10u << 20));
  // The limits are 10 MB of growth for the parsed tree and 1 MB left over after clear, both
  // counted from the moment before close.
  EXPECT_LT(cleared, beforeClose + (1u << 20));
}

// A page handed over by moving the array is parsed where it lies: neither write nor close may
// make a second copy of its 21 MB of UTF-8, not even for a moment, nor of the texts that
// character references and CR LF pairs interrupt.
TEST(HtmlDocumentTest, AMovedPageIsNeverCopied) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
  // Runs in a child process because the memory peak and the setting below belong to the whole
  // process. Each step that can fail returns its own number, 10 to 13, so that the steps can be
  // told apart.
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
    // Read before the buffer is moved away, because its size cannot be relied on afterwards.
    const size_t pageBytes = text.size();
    auto document = createHtmlDocument();
    // The peak is reset after the page is built; otherwise the growth of the buffer would already
    // be in it and could hide a later copy.
    if (!testing::resetResidentPeak()) return 11;
    // The page is resident by now and belongs to the baseline. The final check allows a quarter of
    // its size on top, 5,360,000 bytes, which a full copy would exceed four times over.
    const size_t before = testing::residentPeak();
    {
      std::vector<OleVariant> psarray;
      // Pushed as a temporary so that the variant is moved in. A braced list, as the other tests
      // use, would copy it out of its initializer list.
      psarray.push_back(OleVariant::utf8(std::move(text)));
      document->write(std::move(psarray));
    }
    document->close();
    // The page has neither a nor area elements, so 0 is the right count. Asking for it also brings
    // a lookup on the finished tree into the measured span.
    if (document->get_links()->get_length() != 0) return 12;
    // The tree's own arrays (its nodes and the pieces of texts that references interrupt)
    // take a few megabytes; a copy would take all of the page.
    return testing::residentPeak() < before + pageBytes / 4 ? 0 : 13;
  }));
}

// Valid indexes run from 0 to length - 1. The calls try the values just outside on both sides, the
// largest possible one and then the last valid index, and expect null rather than an exception for
// those outside.
TEST(HtmlDocumentTest, ItemOutsideTheCollectionGivesNoElement) {
  auto images = parsePage(std::string_view("<img><img>"))->get_images();
  EXPECT_EQ(images->get_length(), 2);
  EXPECT_EQ(images->item(-1), nullptr);
  EXPECT_EQ(images->item(2), nullptr);
  EXPECT_EQ(images->item(INT32_MAX), nullptr);
  EXPECT_NE(images->item(1), nullptr);
  // The length stays the same at every call.
  EXPECT_EQ(images->get_length(), 2);
}

// Hostile pages: each must end in a document, not a crash or a stack overflow.

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  // Reserving first avoids repeated regrowth: the table page below needs 200,000 times 15 bytes,
  // which is 3 MB.
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Deep enough to expose recursion over the tree: at a mere 100 bytes of stack per level, 200,000
// levels need 20 MB, more than the 8 MB a Linux main thread usually gets. It also serves as the
// number of images in a wide, flat page.
constexpr size_t kDeep = 200000;

TEST(HtmlDocumentHostileTest, DeeplyNestedTableCells) {
  // The img and the a land in the innermost cell, so finding them means reaching the bottom of the
  // tree.
  auto document = parsePage(repeat("<table><tr><td>", kDeep) + "<img src=deep><a href=x>");
  EXPECT_EQ(document->get_images()->get_length(), 1);
  EXPECT_EQ(attributeText(document->get_images()->item(0), u"SRC"), u"deep");
  EXPECT_EQ(document->get_links()->get_length(), 1);
  // Taking the tree apart can recurse just as parsing and searching can, so it is made an explicit
  // step of the test.
  document->clear();
}

TEST(HtmlDocumentHostileTest, DeeplyNestedSvgAndMath) {
  // The script and the style are SVG elements here, so the script is not counted but the style is.
  auto svg = parsePage(repeat("<svg>", kDeep) + "<script src=s></script><style></style>");
  EXPECT_EQ(svg->get_scripts()->get_length(), 0);
  EXPECT_EQ(svg->get_styleSheets()->get_length(), 1);
  // Two elements per repetition, so half of kDeep gives the same depth. HTML is allowed inside mi,
  // so the img stays in the deep tree and still counts as an HTML image.
  auto math = parsePage(repeat("<math><mrow>", kDeep / 2) + "<mi><img src=m>");
  EXPECT_EQ(math->get_images()->get_length(), 1);
}

TEST(HtmlDocumentHostileTest, TenThousandAttributes) {
  std::string page = "<img";
  for (int i = 0; i < 10000; ++i) page += " a" + std::to_string(i) + "=v";
  // The src comes after the 10,000 other attributes and in upper case, so the lookup has to get
  // past all of them and still ignore case.
  page += " SRC=last>";
  auto images = parsePage(page)->get_images();
  ASSERT_EQ(images->get_length(), 1);
  EXPECT_EQ(attributeText(images->item(0), u"src"), u"last");
  EXPECT_EQ(attributeText(images->item(0), u"a9999"), u"v");
}

TEST(HtmlDocumentHostileTest, TwentyMegabyteTitle) {
  const size_t size = 20u << 20;
  std::u16string page = u"<title>";
  page.append(size, u'x');
  page += u"</title>";
  auto document = parsePage(std::move(page));
  const std::u16string title = document->get_title();
  // Size and content are checked apart: together they prove that nothing was cut or changed, and a
  // failure prints two numbers instead of two strings of 20 MB.
  EXPECT_EQ(title.size(), size);
  EXPECT_EQ(title.find_first_not_of(u'x'), std::u16string::npos);
}

TEST(HtmlDocumentHostileTest, FiveMegabyteSrc) {
  const size_t size = 5u << 20;
  std::u16string page = u"<img src=\"";
  // U+00E9 is one unit in UTF-16 but two bytes in UTF-8, so the 5,242,880 units written take
  // 10,485,760 bytes as UTF-8. The size read back must again be in UTF-16 units.
  page.append(size, u'\u00e9');
  page += u"\">";
  auto images = parsePage(std::move(page))->get_images();
  ASSERT_EQ(images->get_length(), 1);
  const std::u16string src = attributeText(images->item(0), u"SRC");
  EXPECT_EQ(src.size(), size);
  EXPECT_EQ(src.find_first_not_of(u'\u00e9'), std::u16string::npos);
}

TEST(HtmlDocumentHostileTest, TwoHundredThousandImages) {
  std::string page;
  for (size_t i = 0; i < kDeep; ++i) page += "<img src=" + std::to_string(i) + ">";
  auto images = parsePage(page)->get_images();
  ASSERT_EQ(images->get_length(), static_cast<int32_t>(kDeep));
  EXPECT_EQ(attributeText(images->item(0), u"SRC"), u"0");
  // The src of each image equals its index, so the first and the last one show that the order held
  // and that none was lost or doubled.
  EXPECT_EQ(attributeText(images->item(kDeep - 1), u"SRC"), u"199999");
}

TEST(HtmlDocumentHostileTest, NulsSurrogatesAndControlsEverywhere) {
  // Every code unit below 0x100 and every surrogate shape, in text, tag names and attributes.
  std::u16string page;
  // Each round uses the character in three places: inside the quoted value, as an attribute name
  // and as a tag name. For ">" the tag ends at the second use and "=x>" becomes text; for the
  // single quote the value ends early. Either way the round has made its one img.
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
    // The next unit is the "<" of the following round or of the title tag, so this high surrogate
    // finds no partner there either.
    page += char16_t(0xD800 + c);
  }
  // The title comes after body content and still counts as the document's title.
  page += u"<title>";
  page += char16_t{0};
  page += char16_t{0xDC00};
  page += u"</title>";
  auto document = parsePage(std::move(page));
  // One img per round whatever the character; in the title, the NUL and the unpaired surrogate
  // each become U+FFFD.
  EXPECT_EQ(document->get_images()->get_length(), 256);
  EXPECT_EQ(document->get_title(), u"\uFFFD\uFFFD");
}

}  // namespace
}  // namespace vexlor
