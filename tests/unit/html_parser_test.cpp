// The parser beyond the html5lib data: trees for shapes the differential check and the fuzzer
// turned up, texts kept as views into the page, and pages deep or wide enough to break a
// parser that scans its stacks or recurses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "base/text.h"
#include "html/open_elements.h"
#include "html/parser.h"
#include "support/strings.h"

namespace vexlor::html {
namespace {

struct TreeCase {
  const char* name;
  const char* page;
  const char* tree;
};

const TreeCase kTrees[] = {
    {"whitespace among ignored characters in a template's column group", "<template> <col>x\ny z",
     "| <html>\n|   <head>\n|     <template>\n|       content\n|         \" \"\n|         <col>\n"
     "|         \"\n \"\n|   <body>\n"},
    {"selectedcontent inside its option copies nothing",
     "<select><option><selectedcontent>a</option>",
     "| <html>\n|   <head>\n|   <body>\n|     <select>\n|       <option>\n"
     "|         <selectedcontent>\n|           \"a\"\n"},
    {"misnested formatting under a deep stack", "<b><div><div><div><p>x</b>y",
     "| <html>\n|   <head>\n|   <body>\n|     <b>\n|     <div>\n|       <b>\n|       <div>\n"
     "|         <b>\n|         <div>\n|           <b>\n|           <p>\n|             <b>\n"
     "|               \"x\"\n|             \"y\"\n"},
    {"CR LF and lone CR become LF, also inside attribute values", "<p title='a\r\nb\rc'>d\r\ne",
     "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       title=\"a\nb\nc\"\n|       \"d\ne\"\n"},
    {"references, stray end tags and a tag with a reference in one text",
     "a&amp;b</x>c&lt;d<b title=\"&amp;\">e</b>",
     "| <html>\n|   <head>\n|   <body>\n|     \"a&bc<d\"\n|     <b>\n|       title=\"&\"\n"
     "|       \"e\"\n"},
    {"a formatting element closed early by the next of its kind", "<p>x<a>1<a>2<a>3<a>4</p>",
     "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       \"x\"\n|       <a>\n|         \"1\"\n"
     "|       <a>\n|         \"2\"\n|       <a>\n|         \"3\"\n|       <a>\n|         \"4\"\n"},
    {"at most three equal formatting elements are reopened",
     "<p><b x=1><b x=1><b><b x=1><b x=1>a</p>b",
     "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       <b>\n|         x=\"1\"\n|         <b>\n"
     "|           x=\"1\"\n|           <b>\n|             <b>\n|               x=\"1\"\n"
     "|               <b>\n|                 x=\"1\"\n|                 \"a\"\n|     <b>\n"
     "|       x=\"1\"\n|       <b>\n|         <b>\n|           x=\"1\"\n|           <b>\n"
     "|             x=\"1\"\n|             \"b\"\n"},
    {"self-closing and unquoted forms in simple tags",
     "<b><p x=\"1\" y=2 />t</b><br/><img a b= \"c\" d=e>",
     "| <html>\n|   <head>\n|   <body>\n|     <b>\n|     <p>\n|       x=\"1\"\n|       y=\"2\"\n"
     "|       <b>\n|         \"t\"\n|       <br>\n|       <img>\n|         a=\"\"\n"
     "|         b=\"c\"\n|         d=\"e\"\n"},
    {"upper-case names and a repeated attribute",
     "<DIV Class=A>u</DIV><div class=\"a\" class=b></div>",
     "| <html>\n|   <head>\n|   <body>\n|     <div>\n|       class=\"A\"\n|       \"u\"\n"
     "|     <div>\n|       class=\"a\"\n"},
    {"a repeated attribute among many keeps its first value",
     "<p a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9 j=10 k=11 l=12 a=x H=x l=x m=13>",
     "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       a=\"1\"\n|       b=\"2\"\n"
     "|       c=\"3\"\n|       d=\"4\"\n|       e=\"5\"\n|       f=\"6\"\n|       g=\"7\"\n"
     "|       h=\"8\"\n|       i=\"9\"\n|       j=\"10\"\n|       k=\"11\"\n|       l=\"12\"\n"
     "|       m=\"13\"\n"},
    {"a fourth equal formatting element drops the earliest, with others between them",
     "<p><b x=1><b x=1><i y=1><b x=1><i y=2><b x=1><b x=1></p>z",
     "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       <b>\n|         x=\"1\"\n"
     "|         <b>\n|           x=\"1\"\n|           <i>\n|             y=\"1\"\n"
     "|             <b>\n|               x=\"1\"\n|               <i>\n"
     "|                 y=\"2\"\n|                 <b>\n|                   x=\"1\"\n"
     "|                   <b>\n|                     x=\"1\"\n|     <i>\n|       y=\"1\"\n"
     "|       <b>\n|         x=\"1\"\n|         <i>\n|           y=\"2\"\n"
     "|           <b>\n|             x=\"1\"\n|             <b>\n|               x=\"1\"\n"
     "|               \"z\"\n"},
    {"an end tag adopts among equal formatting elements",
     "<b x=1><i><b x=1><b x=1><div><p>x</b>y</div>z",
     "| <html>\n|   <head>\n|   <body>\n|     <b>\n|       x=\"1\"\n|       <i>\n"
     "|         <b>\n|           x=\"1\"\n|           <b>\n|             x=\"1\"\n"
     "|           <div>\n|             <b>\n|               x=\"1\"\n|             <p>\n"
     "|               <b>\n|                 x=\"1\"\n|                 \"x\"\n"
     "|               \"y\"\n|           \"z\"\n"},
    {"the selectedcontent copies the last option marked selected",
     "<select><button><selectedcontent></selectedcontent></button><option>a</option>"
     "<option selected>b</option><option>c</option></select>",
     "| <html>\n|   <head>\n|   <body>\n|     <select>\n|       <button>\n"
     "|         <selectedcontent>\n|           \"b\"\n|       <option>\n|         \"a\"\n"
     "|       <option>\n|         selected=\"\"\n|         \"b\"\n|       <option>\n"
     "|         \"c\"\n"},
    {"without a selected option the selectedcontent copies the first",
     "<select><button><selectedcontent></selectedcontent></button><option>a</option>"
     "<option>b</option></select>",
     "| <html>\n|   <head>\n|   <body>\n|     <select>\n|       <button>\n"
     "|         <selectedcontent>\n|           \"a\"\n|       <option>\n|         \"a\"\n"
     "|       <option>\n|         \"b\"\n"},
    {"a selectedcontent inside its option copies nothing",
     "<select><option>a<selectedcontent></selectedcontent></option></select>",
     "| <html>\n|   <head>\n|   <body>\n|     <select>\n|       <option>\n|         \"a\"\n"
     "|         <selectedcontent>\n"},
    {"a formatting element closed across a select moves an option's place out of it",
     "<i><select><selectedcontent></selectedcontent><b><p></i><option>x</option>",
     "| <html>\n|   <head>\n|   <body>\n|     <i>\n|       <select>\n"
     "|         <selectedcontent>\n|         <b>\n|     <b>\n|       <p>\n|         <i>\n"
     "|         <option>\n|           \"x\"\n"},
    {"an option placed before a table is not the last selected when one in the table is",
     "<select><selectedcontent></selectedcontent><table><caption><option selected>a</option>"
     "</caption><option selected>b</option></table></select>",
     "| <html>\n|   <head>\n|   <body>\n|     <select>\n|       <selectedcontent>\n"
     "|         \"a\"\n|       <option>\n|         selected=\"\"\n|         \"b\"\n"
     "|       <table>\n|         <caption>\n|           <option>\n|             selected=\"\"\n"
     "|             \"a\"\n"},
    {"options after content misnested inside a select still reach its selectedcontent",
     "<select><button><selectedcontent></selectedcontent></button><b><div></b><option>a</option>"
     "<option selected>b</option><option>c</option></select>",
     "| <html>\n|   <head>\n|   <body>\n|     <select>\n|       <button>\n"
     "|         <selectedcontent>\n|           \"b\"\n|       <b>\n|       <div>\n"
     "|         <b>\n|         <option>\n|           \"a\"\n|         <option>\n"
     "|           selected=\"\"\n|           \"b\"\n|         <option>\n|           \"c\"\n"},
    {"a select opened after a formatting chain left another one is still found",
     "<i><select><b><p></i><select><button><selectedcontent></selectedcontent></button>"
     "<option>x</option></select>",
     "| <html>\n|   <head>\n|   <body>\n|     <i>\n|       <select>\n|         <b>\n"
     "|     <b>\n|       <p>\n|         <i>\n|         <select>\n|           <button>\n"
     "|             <selectedcontent>\n|               \"x\"\n|           <option>\n"
     "|             \"x\"\n"},
    {"table text with references moves before the table",
     "<table><tr><td>a&amp;b</td>c&amp;d</table>",
     "| <html>\n|   <head>\n|   <body>\n|     \"c&d\"\n|     <table>\n|       <tbody>\n"
     "|         <tr>\n|           <td>\n|             \"a&b\"\n"},
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.page; }

class ParserTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ParserTree, BuildsTheBrowserTree) {
  EXPECT_EQ(parseDocument(std::string(GetParam().page)).dump(), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ParserTree, ::testing::ValuesIn(kTrees),
                         [](const ::testing::TestParamInfo<TreeCase>& info) {
                           return vexlor::testing::testNameOf(info.param.name);
                         });

// With many attributes the duplicate check goes through a hash table that grows as the tag
// does: repeats of early, middle and late names are dropped at every size, first value kept.
TEST(ParserAttributes, RepeatsAmongManyAreDroppedAtEveryTableSize) {
  for (const int count : {9, 31, 33, 1000}) {
    std::string page = "<p";
    for (int i = 0; i < count; ++i) page += " a" + std::to_string(i) + "=v";
    for (const int i : {0, count / 2, count - 1}) {
      page += " A" + std::to_string(i) + "=repeat";
    }
    page += " last=v>";
    const Tree tree = parseDocument(std::move(page));
    const uint32_t body = tree.lastChild(tree.node(Tree::kDocument).firstChild);
    const auto attributes = tree.attributes(tree.node(body).firstChild);
    ASSERT_EQ(attributes.size(), static_cast<size_t>(count) + 1) << count;
    for (const Attribute& a : attributes) EXPECT_EQ(tree.text(a.value), "v") << count;
    EXPECT_EQ(tree.text(attributes.back().name), "last");
  }
}

// Later html and body start tags add the names the element lacks, first values kept; with
// elements that have attributes of their own in between, the element's attributes lie in
// several stretches of the tree's storage and must read as one list in the order added.
TEST(ParserAttributes, MergedIntoHtmlAndBodyReadAsOneListInOrder) {
  const Tree tree = parseDocument(
      std::string("<html h0=a><body b0=a><i c=1><body b1=b b0=x><span d=2><html h1=b><b e=3>"
                  "<body b2=c b1=y b3=d><html h0=z h2=c>"));
  const uint32_t html = tree.node(Tree::kDocument).firstChild;
  const uint32_t body = tree.lastChild(html);
  const auto read = [&](uint32_t element) {
    std::string out;
    for (const Attribute& a : tree.attributes(element)) {
      out += std::string(tree.text(a.name)) + "=" + std::string(tree.text(a.value)) + " ";
    }
    return out;
  };
  EXPECT_EQ(read(html), "h0=a h1=b h2=c ");
  EXPECT_EQ(read(body), "b0=a b1=b b2=c b3=d ");
  const auto list = tree.attributes(body);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(tree.text(list[2].name), "b2");
  EXPECT_EQ(tree.text(list.back().name), "b3");
  // The elements in between keep their own attributes.
  const uint32_t i = tree.node(body).firstChild;
  EXPECT_EQ(read(i), "c=1 ");
  EXPECT_EQ(read(tree.node(i).firstChild), "d=2 ");
}

// The page is kept in the tree without a copy, and texts that need no change are stretches of
// it.
TEST(ParserTexts, UnchangedTextsPointIntoThePage) {
  ByteBuffer owned = bytesOf("<p class=intro>plain text<p>a &amp; b");
  const char* const buffer = owned.begin();
  const Tree tree = parseDocument(std::move(owned));
  const std::string_view page = tree.page();
  EXPECT_EQ(page.data(), buffer);
  uint32_t body = tree.lastChild(tree.node(Tree::kDocument).firstChild);
  const uint32_t p = tree.node(body).firstChild;
  const std::string_view value = tree.text(tree.attributes(p)[0].value);
  EXPECT_EQ(value, "intro");
  EXPECT_GE(value.data(), page.data());
  EXPECT_LT(value.data(), page.data() + page.size());
  const std::string_view text = tree.text(tree.textStretch(tree.node(p).firstChild));
  EXPECT_EQ(text, "plain text");
  EXPECT_GE(text.data(), page.data());
  EXPECT_LT(text.data(), page.data() + page.size());
  // A reference changed the second text: its stretches are joined only when it is read.
  const uint32_t second = tree.node(p).nextSibling;
  EXPECT_EQ(tree.nodeText(tree.node(second).firstChild), "a & b");
}

// A page handed over as a string is preprocessed in place: CR LF and a lone CR become LF,
// wherever they fall against the blocks the scan reads, and multi-byte characters stay whole.
TEST(ParserTexts, AnOwnedPageIsPreprocessedInPlace) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"a\r\nb\rc\n\rd", "a\nb\nc\n\nd"},
      {"end\r", "end\n"},
      {"\r\r\n\r\n\n", "\n\n\n\n"},
      {"pair \U0001F600 kept", "pair \U0001F600 kept"},
      {"\u00E9\r\u20AC\r\n\U0001F600\r", "\u00E9\n\u20AC\n\U0001F600\n"},
      {"\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\r\n",
       "\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\n"},
  };
  for (const Case& c : cases) {
    for (size_t pad = 0; pad < 33; ++pad) {
      const std::string padding(pad, '.');
      std::string page = "<p>" + padding + c.text + "<p>" + padding + c.text;
      const Tree tree = parseDocument(std::move(page));
      const uint32_t body = tree.lastChild(tree.node(Tree::kDocument).firstChild);
      const uint32_t first = tree.node(body).firstChild;
      for (uint32_t p : {first, tree.node(first).nextSibling}) {
        EXPECT_EQ(tree.nodeText(tree.node(p).firstChild), padding + c.expected)
            << "case " << (&c - cases) << ", padding " << pad;
      }
    }
  }
}

// Depth and breadth that a parser scanning its stack of open elements, its list of active
// formatting elements or an element's attributes could not finish; each must simply parse.
std::string repeated(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

size_t elementsIn(const Tree& tree) {
  size_t count = 0;
  for (uint32_t id = 0; id < tree.nodeCount(); ++id) {
    if (tree.node(id).type == NodeType::kElement) ++count;
  }
  return count;
}

TEST(ParserShapes, DeepAndWidePagesParseWhole) {
  constexpr size_t kTimes = 100000;
  EXPECT_EQ(elementsIn(parseDocument(repeated("<div>", kTimes))), kTimes + 3);
  EXPECT_EQ(elementsIn(parseDocument(repeated("<ul><li>", kTimes))), 2 * kTimes + 3);
  EXPECT_EQ(elementsIn(parseDocument(repeated("<font>", kTimes))), kTimes + 3);
  // Every template is still open at the end of the file, which closes them one by one.
  EXPECT_EQ(elementsIn(parseDocument(repeated("<template><tbody>", kTimes))), 2 * kTimes + 3);
  std::string attributes = "<div";
  for (size_t i = 0; i < kTimes; ++i) attributes += " a" + std::to_string(i) + "=x";
  attributes += " a0=y>";
  const Tree wide = parseDocument(std::move(attributes));
  EXPECT_EQ(wide.attributes(wide.nodeCount() - 1).size(), kTimes);
}

// `<b x0><p><b x1><p>...`: the b elements' attributes differ, so none leaves the list of
// active formatting elements, and each b reopens (clones) every one before it that the p
// closed: the standard's tree has (k - 1)(k - 2) / 2 clones for k repetitions. Small pages get
// that tree exactly; past the bound that copies share (the page's length, at least 65,536),
// no clone is made, while every element written in the page stays in the tree.
TEST(ParserShapes, ReopenedFormattingElementsStopAtTheCopyBound) {
  const auto page = [](size_t k) {
    std::string out;
    for (size_t i = 0; i < k; ++i) out += "<b x" + std::to_string(i) + "><p>";
    return out;
  };
  EXPECT_EQ(elementsIn(parseDocument(page(100))), 3 + 2 * 100 + 99 * 98 / 2);
  constexpr size_t kLarge = 20000;
  const std::string large = page(kLarge);
  const Tree tree = parseDocument(std::string(large));
  EXPECT_LE(elementsIn(tree), 3 + 2 * kLarge + large.size() / 2);
  EXPECT_GT(elementsIn(tree), 3 + 2 * kLarge + large.size() / 4);  // the bound was used
  std::set<std::string> names;
  for (uint32_t id = 0; id < tree.nodeCount(); ++id) {
    if (tree.node(id).type != NodeType::kElement || tree.node(id).tag != Tag::kB) continue;
    uint32_t up = id;
    while (up != kNoNode && up != Tree::kDocument) up = tree.node(up).parent;
    if (up == Tree::kDocument) names.emplace(tree.text(tree.attributes(id)[0].name));
  }
  EXPECT_EQ(names.size(), kLarge);
}

// The text of the page's first selectedcontent element.
std::string selectedContent(const Tree& tree) {
  for (uint32_t n = 0; n < tree.nodeCount(); ++n) {
    const Node& node = tree.node(n);
    if (node.type != NodeType::kElement || node.tag != Tag::kSelectedcontent) continue;
    std::string text;
    for (uint32_t c = node.firstChild; c != kNoNode; c = tree.node(c).nextSibling) {
      if (tree.node(c).type == NodeType::kText) text += tree.nodeText(c);
    }
    return text;
  }
  return "(none)";
}

// Selects too big or options too deep for a short walk of the tree: the parser then keeps the
// tree order of the page's elements, which must give the same answers.
TEST(ParserSelects, LargeSelectsWhoseOrderIsNotCreationOrder) {
  const struct {
    const char* name;
    std::string page;
    std::string shown;
  } cases[] = {
      {"options after content misnested in the select",
       "<select><button><selectedcontent></selectedcontent></button><b><div></b>" +
           repeated("<option>a</option>", 200) + "<option selected>b</option>" +
           repeated("<option>c</option>", 200),
       "b"},
      {"an option before a table whose caption holds the last selected one",
       "<select><selectedcontent></selectedcontent><table><caption>" +
           repeated("<option>x</option>", 200) +
           "<option selected>a</option></caption><option selected>b</option></table>",
       "a"},
      {"an option deep in a select opened after a chain left another select",
       "<i><select><b><p></i><select><button><selectedcontent></selectedcontent></button>" +
           repeated("<span>", 300) + "<option>x</option>",
       "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selectedContent(parseDocument(std::string(c.page))), c.shown) << c.name;
  }
}

size_t elementsAndTexts(const Tree& tree) {
  size_t count = 0;
  for (uint32_t id = 0; id < tree.nodeCount(); ++id) {
    const NodeType type = tree.node(id).type;
    if (type == NodeType::kElement || type == NodeType::kText) ++count;
  }
  return count;
}

// A select in an option (through a table) whose selectedcontent gets a copy of the option,
// copies of copies included: each level doubles the tree, 7 * 2^n - 4 elements and texts.
// Copies stop at a bound that grows with the page, so the tree is exact while small and a
// page of a few KB cannot ask for billions of nodes.
TEST(ParserSelects, CopiesOfCopiesStopAtABoundFromThePagesLength) {
  const std::string level = "<select><selectedcontent></selectedcontent><table><caption><option>x";
  EXPECT_EQ(elementsAndTexts(parseDocument(repeated(level, 10))), 7u * 1024 - 4);
  const size_t bounded = elementsAndTexts(parseDocument(repeated(level, 60)));
  EXPECT_GT(bounded, 7u * 1024 - 4);
  EXPECT_LT(bounded, 100000u);
  // One large copy is made whole: the bound is the page's length.
  const std::string text = repeated("x", 200000);
  EXPECT_EQ(selectedContent(parseDocument("<select><selectedcontent></selectedcontent><option>" +
                                          text + "</option>")),
            text);
}

// The open elements' positions are kept in a map until the stack is deep, then in an array over
// every node id: the trees must not depend on where. Each page is parsed with the map alone,
// with the array from the second element open, with the move to the array in the middle of the
// page (from 64 elements open) and with the depth the parser uses; the trees must agree.
const size_t kOpenArrayFroms[] = {2, 64, OpenElements::kArrayFrom};

// Pages that ask the stack for the positions of elements open and closed: the adoption agency,
// foster parenting, templates, selects, foreign content and reopened formatting elements.
const char* const kStackPages[] = {
    "<p>1<b>2<i>3</b>4</i>5</p>",
    "<a href=1>x<div>y<a href=2>z</a>w</div>v",
    "<b><div><div><div><p>x</b>y",
    "<i><b><u><s><div>x</i>y</b>z</u>",
    "<b>1<p>2<i>3<div>4</b>5</i>6</p>7",
    "<table><tr>x<td>y</td>z<b>w<div>v</table>u</b>",
    "<table><b><tr><td>x</b>y</td></tr>z<p>w</table>",
    "<template><tr><td>a</td></tr><template><col></template></template>x<template><b>y</i></b>",
    "<table><template><td>x</template><tr><template><p>y</template></tr></table>",
    "<select><button><selectedcontent></selectedcontent></button><option selected>a<b>b</b>"
    "<option>c</select>d",
    "<select><b><div></b><option>x</option><table><option>y</option></table></select>",
    "<svg><g><foreignObject><p>x<b>y</svg>z<math><mi><i>j</mi><annotation-xml "
    "encoding=text/html><div>k</math>l",
    "<svg><desc><b>x</desc><title><i>y</b>z</svg><p>w</i>",
    "<b><i><u><p>x</p>y<p>z</b>w</u>v",
    "<font color=red><p>1<font color=red><p>2<font color=red><p>3<font color=red><p>4</font>5",
    "<a><p><a><p><a>x</p>y",
    "<ul><li>1<li>2<ol><li>3</ul>4<dl><dt>5<dd>6<dt>7</dl>",
    "<button><p>x<button>y</p></button>z",
    "<h1><b>x<h2>y</b></h1>z",
    "<frameset><frame></frameset>x",
};

// Elements that keep the stack growing, written around the pages.
const char* const kStackWrappers[] = {"",       "<div>",  "<ul><li>",       "<dl><dt>",
                                      "<font>", "<i><b>", "<table><tr><td>"};

// The first line where two dumps differ, for a short failure message.
std::string firstDifference(const std::string& a, const std::string& b) {
  size_t line = 0, at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) {
    if (a[at] == '\n') line = at + 1;
    ++at;
  }
  return "at line starting " + std::to_string(line) + ": " + a.substr(line, 80) + " / " +
         b.substr(line, 80);
}

void expectSameTreeEveryWay(const std::string& name, const std::string& page) {
  const std::string mapAlone = parseDocument(page, SIZE_MAX).dump();
  for (const size_t arrayFrom : kOpenArrayFroms) {
    const std::string dump = parseDocument(page, arrayFrom).dump();
    EXPECT_TRUE(dump == mapAlone) << name << ", array from " << arrayFrom << " open, "
                                  << firstDifference(dump, mapAlone);
  }
}

TEST(ParserOpenPositions, TheArrayGivesTheMapsTrees) {
  for (const char* wrapper : kStackWrappers) {
    for (const char* page : kStackPages) {
      // Deep enough that the array takes over on the way in (from 64 open), then the page
      // alone, and the page again inside each level of a shallower part.
      const std::string deep =
          repeated(wrapper, 100) + page + repeated(std::string(wrapper) + page, 20);
      expectSameTreeEveryWay(std::string(wrapper) + " " + page, deep);
    }
  }
}

// Stacks deeper than the depth the parser moves to the array from, each page in turn inside.
TEST(ParserOpenPositions, TheArrayPastTheParsersDepthGivesTheMapsTrees) {
  std::string pages;
  for (const char* page : kStackPages) pages += page;
  for (const char* wrapper : kStackWrappers) {
    if (*wrapper == '\0') continue;
    // The elements each repetition opens: a table's row opens a tbody too.
    const std::string w = wrapper;
    const size_t open = std::count(w.begin(), w.end(), '<') + (w.starts_with("<table>") ? 1 : 0);
    expectSameTreeEveryWay(wrapper, repeated(w, OpenElements::kArrayFrom / open + 100) + pages);
  }
}

// Pages whose attribute lists and texts take each way the tree keeps them: attributes added
// to html and body (in place and as chains, also after other elements' attributes), copies of
// formatting elements sharing their originals' attributes (the adoption agency, reopened
// elements, the list's limit of three alike), foreign attributes, texts joined from stretches
// around character references, foster-parented and long texts, comments and a doctype.
const char* const kInlineLimitPages[] = {
    "<!DOCTYPE html><html a=1 b=2><body c=3><p x=1 y=2 z=3>t<html d=4><body e=5 f=6>"
    "<html g=7 h=8 i=9 a=0><body c=0 j=10>",
    "<html a=1><body b=2 c=3><body d=4><span s=1 t=2></span><body e=5 f=6 g=7><body h=8>",
    "<b id=1 class=x lang=en>1<p>2</b>3<i a=1 b=2 c=3 d=4>4<p>5</i>6",
    "<font color=red size=2><p>1<font color=red size=2><p>2<font color=red size=2><p>3"
    "<font color=red size=2><p>4<font size=2 color=red><p>5",
    "<a href=1 title=t>x<div>y<a href=2 rel=r>z</a>w</div>v<table><tr><td a=1 b=2>c",
    "<svg viewBox='0 0 1 1' xlink:href=x xml:lang=en xmlns:xlink=y><g a=1 b=2 c=3>t</svg>",
    "a &amp; b &lt;c&gt; d&nbsp;e &#x41;&#66;f <p>g&amp;h</p>ij&copy;kl &notin; m &z;",
    "<table>x&amp;y<tr>z &lt; w<td>v&nbsp;u</td></tr>t&gt;s</table>r",
    "<!-- a comment --><p>long text without references, long text without references</p>"
    "<!-- another, longer comment --><pre>\nline</pre><textarea>\nab&amp;c</textarea>",
    "<select><option a=1 b=2 selected>x&amp;y<option c=3>z</select><b a=1 b=2>w</b>",
};

// The tree is the same whether counts and lengths stay in the nodes or move to the side
// lists from the first attribute or character on: the inline form and each fallback alike.
TEST(ParserInlineLimits, SideListsGiveTheSameTrees) {
  for (const char* page : kInlineLimitPages) {
    const std::string usual = parseDocument(page).dump();
    for (const uint32_t attributes : {1u, 2u, 3u}) {
      for (const uint32_t text : {1u, 2u, 5u}) {
        const std::string dump = parseDocumentWithInlineLimits(page, attributes, text).dump();
        EXPECT_TRUE(dump == usual) << page << ", limits " << attributes << " / " << text << ", "
                                   << firstDifference(dump, usual);
      }
    }
  }
  for (const char* page : kStackPages) {
    const std::string usual = parseDocument(page).dump();
    EXPECT_EQ(parseDocumentWithInlineLimits(page, 1, 1).dump(), usual) << page;
  }
}

// Counts and lengths read back the same through the side lists.
TEST(ParserInlineLimits, CountsAndLengthsReadThroughTheSideLists) {
  const std::string page = "<html a=1 b=2><body c=3 d=4 e=5><p x=1 y=2>one two&amp;three</p>"
                           "<body f=6><html g=7>";
  for (const uint32_t limit : {1u, 2u, 4u, 1000u}) {
    const Tree tree = parseDocumentWithInlineLimits(page, limit, limit);
    const uint32_t html = tree.node(Tree::kDocument).firstChild;
    const uint32_t body = tree.lastChild(html);
    const uint32_t p = tree.node(body).firstChild;
    EXPECT_EQ(tree.attributeCount(html), 3u) << limit;
    EXPECT_EQ(tree.attributeCount(body), 4u) << limit;
    EXPECT_EQ(tree.attributeCount(p), 2u) << limit;
    EXPECT_EQ(tree.attributeCount(tree.node(html).firstChild), 0u) << limit;  // head
    const uint32_t text = tree.node(p).firstChild;
    EXPECT_EQ(tree.nodeText(text), "one two&three") << limit;
    EXPECT_EQ(tree.nodeTextLength(text), 13u) << limit;
  }
}

}  // namespace
}  // namespace vexlor::html
