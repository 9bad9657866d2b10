// The stack of open elements on its own, against a plain vector of nodes kept beside it whose
// every query walks the vector as the standard words it: after each step of scripted and
// random sequences (pushes, pops, removals from the middle, rewrites from a position, the
// adoption agency's rewrite of a range, clearing), the stack, every node's position, the
// topmost element of every tag and category, every scope check and the furthest block above
// every position must agree. The sequences run twice: with the positions in the map of the open
// elements, and with them moved to the array over every node from the second element open.
#include "html/open_elements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexlor::html {
namespace {

using Category = OpenElements::Category;

struct Kind {
  const char* name;
  Namespace ns;
  uint32_t tag;
};

// The elements the sequences use: HTML ones of every category and none, a tag only a parse
// knows (dynamic), and SVG and MathML elements, some of which bound scopes; an SVG element
// with an HTML tag's id must not count as that HTML element.
const Kind kKinds[] = {
    {"html", Namespace::kHtml, Tag::kHtml},
    {"head", Namespace::kHtml, Tag::kHead},
    {"body", Namespace::kHtml, Tag::kBody},
    {"div", Namespace::kHtml, Tag::kDiv},
    {"p", Namespace::kHtml, Tag::kP},
    {"address", Namespace::kHtml, Tag::kAddress},
    {"li", Namespace::kHtml, Tag::kLi},
    {"dd", Namespace::kHtml, Tag::kDd},
    {"ul", Namespace::kHtml, Tag::kUl},
    {"ol", Namespace::kHtml, Tag::kOl},
    {"button", Namespace::kHtml, Tag::kButton},
    {"table", Namespace::kHtml, Tag::kTable},
    {"caption", Namespace::kHtml, Tag::kCaption},
    {"tbody", Namespace::kHtml, Tag::kTbody},
    {"tr", Namespace::kHtml, Tag::kTr},
    {"td", Namespace::kHtml, Tag::kTd},
    {"th", Namespace::kHtml, Tag::kTh},
    {"template", Namespace::kHtml, Tag::kTemplate},
    {"h1", Namespace::kHtml, Tag::kH1},
    {"h2", Namespace::kHtml, Tag::kH2},
    {"select", Namespace::kHtml, Tag::kSelect},
    {"span", Namespace::kHtml, Tag::kSpan},
    {"b", Namespace::kHtml, Tag::kB},
    {"i", Namespace::kHtml, Tag::kI},
    {"a", Namespace::kHtml, Tag::kA},
    {"x", Namespace::kHtml, Tag::kFirstDynamic},
    {"math", Namespace::kMathMl, Tag::kMath},
    {"mi", Namespace::kMathMl, Tag::kMi},
    {"annotation-xml", Namespace::kMathMl, Tag::kAnnotationXml},
    {"svg", Namespace::kSvg, Tag::kSvg},
    {"foreignObject", Namespace::kSvg, Tag::kForeignObject},
    {"svg-title", Namespace::kSvg, Tag::kTitle},
    {"svg-b", Namespace::kSvg, Tag::kB},
    {"g", Namespace::kSvg, Tag::kFirstDynamic + 1},
};

const Kind& kindNamed(const std::string& name) {
  for (const Kind& k : kKinds) {
    if (name == k.name) return k;
  }
  throw std::invalid_argument(name);
}

// The reference's own word lists, written out for the elements above.
bool isHtml(const Node& n, std::initializer_list<uint32_t> tags) {
  return n.ns == Namespace::kHtml && std::find(tags.begin(), tags.end(), n.tag) != tags.end();
}

bool boundsDefaultScope(const Node& n) {
  using namespace Tag;
  if (n.ns == Namespace::kMathMl) return n.tag == kMi || n.tag == kAnnotationXml;
  if (n.ns == Namespace::kSvg) return n.tag == kForeignObject || n.tag == kTitle;
  return isHtml(n, {kHtml, kTable, kTd, kTh, kCaption, kTemplate});
}

bool isSpecial(const Node& n) {
  using namespace Tag;
  return (n.ns != Namespace::kHtml && boundsDefaultScope(n)) ||
         isHtml(n, {kHtml,   kHead,  kBody,    kDiv,   kP,  kAddress, kLi, kDd,       kUl, kOl,
                    kButton, kTable, kCaption, kTbody, kTr, kTd,      kTh, kTemplate, kH1, kH2});
}

bool inCategory(const Node& n, Category c) {
  using namespace Tag;
  switch (c) {
    case Category::kScopeDefault:
      return boundsDefaultScope(n);
    case Category::kScopeListItem:
      return boundsDefaultScope(n) || isHtml(n, {kOl, kUl});
    case Category::kScopeButton:
      return boundsDefaultScope(n) || isHtml(n, {kButton});
    case Category::kScopeTable:
      return isHtml(n, {kHtml, kTable, kTemplate});
    case Category::kSpecial:
      return isSpecial(n);
    case Category::kSpecialBreaksList:
      return isSpecial(n) && !isHtml(n, {kAddress, kDiv, kP});
    case Category::kResetsMode:
      return isHtml(n, {kTd, kTh, kTr, kTbody, kCaption, kTable, kTemplate, kHead, kBody, kHtml});
    case Category::kHtmlElement:
      return n.ns == Namespace::kHtml;
    case Category::kHeading:
      return isHtml(n, {kH1, kH2});
    case Category::kForeignElement:
      return n.ns != Namespace::kHtml;
    case Category::kCategoryCount:
      break;
  }
  return false;
}

const Category kCategories[] = {
    Category::kScopeDefault, Category::kScopeListItem, Category::kScopeButton,
    Category::kScopeTable,   Category::kSpecial,       Category::kSpecialBreaksList,
    Category::kResetsMode,   Category::kHtmlElement,   Category::kHeading,
    Category::kForeignElement};

class StackFixture {
 public:
  explicit StackFixture(size_t arrayFrom = OpenElements::kArrayFrom) : open_(tree_, arrayFrom) {}

  uint32_t make(const std::string& kind) {
    const Kind& k = kindNamed(kind);
    const uint32_t node = tree_.createElement(k.ns, k.tag, {});
    std::string name = k.name;
    name += std::to_string(++made_);
    names_[node] = name;
    nodes_.push_back(node);
    return node;
  }
  void push(uint32_t node) {
    open_.push(node);
    model_.push_back(node);
  }
  void pop() {
    open_.pop();
    model_.pop_back();
  }
  void remove(uint32_t node) {
    open_.remove(node);
    const auto at = std::find(model_.begin(), model_.end(), node);
    if (at != model_.end()) model_.erase(at);
  }
  void rewriteFrom(int32_t index, const std::vector<uint32_t>& replacement) {
    open_.rewriteFrom(index, replacement);
    model_.resize(index);
    model_.insert(model_.end(), replacement.begin(), replacement.end());
  }
  void clear() {
    open_.clear();
    model_.clear();
  }
  // The adoption agency's step for the formatting element at `first` when only formatting
  // elements lie between it and the furthest block: clones of those, the furthest block, and
  // a new element of the formatting element's tag. False when the stack has no such shape.
  bool adopt(int32_t first) {
    const int32_t fb = modelFirstSpecialAbove(first);
    if (fb < 0 || !isFormatting(model_[first])) return false;
    std::vector<uint32_t> replacement;
    for (int32_t i = first + 1; i < fb; ++i) {
      if (!isFormatting(model_[i])) return false;
      replacement.push_back(make(kindOf(model_[i])));
    }
    replacement.push_back(model_[fb]);
    replacement.push_back(make(kindOf(model_[first])));
    open_.replaceAdoptedRange(first, replacement);
    std::copy(replacement.begin(), replacement.end(), model_.begin() + first);
    return true;
  }

  std::string render() const {
    std::string out;
    for (const uint32_t node : open_) {
      if (!out.empty()) out += ' ';
      out += names_.at(node);
    }
    return out;
  }

  // Every query of the stack against the walk of the plain vector.
  void expectAgrees() const {
    ASSERT_EQ(open_.size(), model_.size());
    ASSERT_EQ(open_.empty(), model_.empty());
    for (size_t i = 0; i < model_.size(); ++i) {
      ASSERT_EQ(open_[static_cast<int32_t>(i)], model_[i]) << i;
    }
    if (!model_.empty()) {
      ASSERT_EQ(open_.current(), model_.back());
    }
    for (const uint32_t node : nodes_) {
      const auto at = std::find(model_.begin(), model_.end(), node);
      const int32_t index = at == model_.end() ? -1 : static_cast<int32_t>(at - model_.begin());
      ASSERT_EQ(open_.indexOf(node), index) << names_.at(node);
      ASSERT_EQ(open_.contains(node), index >= 0) << names_.at(node);
      ASSERT_EQ(open_.nodeInScope(node),
                modelInScope([node](uint32_t n, const Node&) { return n == node; },
                             Category::kScopeDefault))
          << names_.at(node);
    }
    for (const Kind& k : kKinds) {
      const bool html = k.ns == Namespace::kHtml;
      const int32_t top = modelTop([&](uint32_t, const Node& n) {
        return n.tag == k.tag && (n.ns == Namespace::kHtml) == html;
      });
      ASSERT_EQ(html ? open_.top(k.tag) : open_.topForeign(k.tag), top) << k.name;
      if (!html) continue;
      for (const Category scope : {Category::kScopeDefault, Category::kScopeListItem,
                                   Category::kScopeButton, Category::kScopeTable}) {
        ASSERT_EQ(open_.inScope(k.tag, scope),
                  modelInScope([&](uint32_t, const Node& n) { return isHtml(n, {k.tag}); }, scope))
            << k.name << " in scope " << static_cast<int>(scope);
      }
    }
    for (const Category c : kCategories) {
      ASSERT_EQ(open_.topOf(c), modelTop([c](uint32_t, const Node& n) { return inCategory(n, c); }))
          << "category " << static_cast<int>(c);
    }
    for (int32_t i = -1; i < static_cast<int32_t>(model_.size()); ++i) {
      ASSERT_EQ(open_.firstSpecialAbove(i), modelFirstSpecialAbove(i)) << i;
    }
  }

  Tree tree_{std::string_view()};
  OpenElements open_;
  std::vector<uint32_t> model_;
  std::vector<uint32_t> nodes_;  // every element made, open or not
  std::map<uint32_t, std::string> names_;
  int made_ = 0;

 private:
  template <typename Match>
  int32_t modelTop(Match match) const {
    for (int32_t i = static_cast<int32_t>(model_.size()) - 1; i >= 0; --i) {
      if (match(model_[i], tree_.node(model_[i]))) return i;
    }
    return -1;
  }
  // Down from the current node: the target is in scope unless a boundary comes first.
  template <typename Match>
  bool modelInScope(Match target, Category scope) const {
    for (int32_t i = static_cast<int32_t>(model_.size()) - 1; i >= 0; --i) {
      const Node& n = tree_.node(model_[i]);
      if (target(model_[i], n)) return true;
      if (inCategory(n, scope)) return false;
    }
    return false;
  }
  int32_t modelFirstSpecialAbove(int32_t index) const {
    for (size_t i = static_cast<size_t>(index + 1); i < model_.size(); ++i) {
      if (isSpecial(tree_.node(model_[i]))) return static_cast<int32_t>(i);
    }
    return -1;
  }
  bool isFormatting(uint32_t node) const {
    return isHtml(tree_.node(node), {Tag::kB, Tag::kI, Tag::kA});
  }
  std::string kindOf(uint32_t node) const {
    const std::string& name = names_.at(node);
    return name.substr(0, name.find_first_of("0123456789"));
  }
};

// Steps: an element's kind pushes a new one ("svg-b" is an SVG element with the b tag's id);
// "pop"; "-N" removes the N-th element made; "adopt:N" rewrites the range from the N-th made
// element as the adoption agency does; "rewrite:I:kind,kind" puts new elements in the stack
// from position I on; "clear". Elements are named by kind and the order they were made in.
struct StackCase {
  const char* steps;
  const char* stack;
  const char*
      checks;  // "tag:scope" for true, "!tag:scope" for false; scope default|list|button|table
};

const StackCase kStackCases[] = {
    {"html body p", "html1 body2 p3", "p:button p:default !li:list"},
    {"html body p button", "html1 body2 p3 button4", "!p:button p:default button:button"},
    {"html body ul li p", "html1 body2 ul3 li4 p5", "li:list ul:list p:list"},
    {"html body ul li ol", "html1 body2 ul3 li4 ol5", "!li:list ol:list"},
    // A table bounds every scope; in the table scope only html, table and template do.
    {"html body p table tr td", "html1 body2 p3 table4 tr5 td6",
     "!p:default !p:table td:table tr:table table:table td:default !tr:default"},
    {"html body table template p", "html1 body2 table3 template4 p5",
     "!table:table template:table p:table"},
    // Foreign boundaries bound the scopes but the table scope; an SVG b is not an HTML b.
    {"html body b svg foreignObject", "html1 body2 b3 svg4 foreignObject5",
     "!b:default !b:button b:table"},
    {"html body b svg svg-b", "html1 body2 b3 svg4 svg-b5", "b:default"},
    {"html body b math mi p", "html1 body2 b3 math4 mi5 p6", "!b:default p:default"},
    {"html body b math annotation-xml", "html1 body2 b3 math4 annotation-xml5", "!b:default"},
    // Pops and removals from the middle keep every position right.
    {"html body div p pop span", "html1 body2 div3 span5", "!p:default div:default"},
    {"html body div p span -3", "html1 body2 p4 span5", "!div:default p:default"},
    {"html body div p span -1 -5", "body2 div3 p4", "!html:table"},
    {"html body td -3 p", "html1 body2 p4", "p:default"},
    {"html body h1 h2 pop", "html1 body2 h13", "h1:default"},
    // The adoption agency: kept formatting elements move up as clones, the furthest block
    // goes one place down and a new element of the formatting element's tag goes above it.
    {"html body b i a p span adopt:3", "html1 body2 i8 a9 p6 b10 span7", "p:default b:default"},
    {"html body b p adopt:3", "html1 body2 p4 b5", "b:default"},
    {"html body b i mi adopt:3", "html1 body2 i6 mi5 b7", "b:default !i:default"},
    {"html body b address adopt:3 div", "html1 body2 address4 b5 div6", "b:default"},
    {"html body div p b x rewrite:4:span,table", "html1 body2 div3 span7 table8",
     "!p:default !span:default table:default"},
    {"html body table td clear html", "html5", "!table:table"},
};

// The parameter: the number of elements open from which the positions are kept in the array
// (the move fills the array from the stack as it is).
class OpenElementsKept : public testing::TestWithParam<size_t> {};

INSTANTIATE_TEST_SUITE_P(InMapOrArray, OpenElementsKept,
                         testing::Values(OpenElements::kArrayFrom, size_t{2}),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return info.param == 2 ? "ArrayFromTheSecondElement" : "Map";
                         });

TEST_P(OpenElementsKept, ScriptedStepsAgreeWithTheWalkOfThePlainStack) {
  for (const StackCase& c : kStackCases) {
    SCOPED_TRACE(c.steps);
    StackFixture f(GetParam());
    std::vector<uint32_t> made;
    std::stringstream in(c.steps);
    for (std::string step; in >> step;) {
      if (step == "pop") {
        f.pop();
      } else if (step == "clear") {
        f.clear();
      } else if (step[0] == '-') {
        f.remove(f.nodes_.at(std::stoi(step.substr(1)) - 1));
      } else if (step.starts_with("adopt:")) {
        const uint32_t fe = f.nodes_.at(std::stoi(step.substr(6)) - 1);
        ASSERT_TRUE(f.adopt(f.open_.indexOf(fe)));
      } else if (step.starts_with("rewrite:")) {
        const size_t colon = step.find(':', 8);
        std::vector<uint32_t> replacement;
        std::stringstream kinds(step.substr(colon + 1));
        for (std::string kind; std::getline(kinds, kind, ',');) {
          replacement.push_back(f.make(kind));
        }
        f.rewriteFrom(std::stoi(step.substr(8, colon - 8)) - 1, replacement);
      } else {
        f.push(f.make(step));
      }
      f.expectAgrees();
    }
    EXPECT_EQ(f.render(), c.stack);
    std::stringstream checks(c.checks);
    for (std::string check; checks >> check;) {
      const bool expected = check[0] != '!';
      if (!expected) check = check.substr(1);
      const std::string tag = check.substr(0, check.find(':'));
      const std::string scope = check.substr(check.find(':') + 1);
      const Category category = scope == "list"     ? Category::kScopeListItem
                                : scope == "button" ? Category::kScopeButton
                                : scope == "table"  ? Category::kScopeTable
                                                    : Category::kScopeDefault;
      EXPECT_EQ(f.open_.inScope(kindNamed(tag).tag, category), expected) << check;
    }
  }
}

// Random sequences weighted toward pushes, so that the stack grows deep and every position
// stack holds many entries; each step is followed by every query.
TEST_P(OpenElementsKept, RandomSequencesAgreeWithTheWalkOfThePlainStack) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const auto below = [&random](size_t n) {
      return static_cast<size_t>(std::uniform_int_distribution<size_t>(0, n - 1)(random));
    };
    StackFixture f(GetParam());
    for (int step = 0; step < 300; ++step) {
      const size_t choice = below(20);
      const size_t size = f.model_.size();
      if (choice < 11 || size == 0) {
        f.push(f.make(kKinds[below(std::size(kKinds))].name));
      } else if (choice < 14) {
        f.pop();
      } else if (choice < 16) {
        // Elements made long ago are often closed already: then nothing happens.
        f.remove(f.nodes_[below(f.nodes_.size())]);
      } else if (choice < 18) {
        if (!f.adopt(static_cast<int32_t>(below(size)))) continue;
      } else if (choice < 19) {
        std::vector<uint32_t> replacement;
        for (size_t k = below(4); k > 0; --k) {
          replacement.push_back(f.make(kKinds[below(std::size(kKinds))].name));
        }
        // Elements already open may come back, higher or lower.
        const int32_t from = static_cast<int32_t>(below(size + 1));
        for (int32_t i = static_cast<int32_t>(size) - 1; i >= from; --i) {
          if (below(2) == 0)
            replacement.insert(replacement.begin() + below(replacement.size() + 1), f.model_[i]);
        }
        f.rewriteFrom(from, replacement);
      } else if (below(5) == 0) {
        f.clear();
      }
      ASSERT_NO_FATAL_FAILURE(f.expectAgrees()) << "after step " << step << ": " << f.render();
    }
  }
}

// Far more elements than the map of positions first has room for: it grows many times over,
// and the positions move to the array on the way, at kArrayFrom elements open.
TEST(OpenElements, PositionsOfManyElements) {
  StackFixture f;
  f.push(f.make("html"));
  for (int k = 0; k < 5000; ++k) f.push(f.make(k % 2 ? "div" : "b"));
  for (size_t i = 0; i < f.nodes_.size(); ++i) {
    ASSERT_EQ(f.open_.indexOf(f.nodes_[i]), static_cast<int32_t>(i));
  }
  EXPECT_EQ(f.open_.top(Tag::kB), 4999);
  EXPECT_EQ(f.open_.topOf(Category::kSpecial), 5000);
  for (int k = 0; k < 2500; ++k) f.pop();
  EXPECT_EQ(f.open_.indexOf(f.nodes_[2501]), -1);
  EXPECT_EQ(f.open_.top(Tag::kB), 2499);
  EXPECT_EQ(f.open_.firstSpecialAbove(2498), 2500);
  EXPECT_EQ(f.open_.firstSpecialAbove(2500), -1);
}

}  // namespace
}  // namespace vexlor::html
