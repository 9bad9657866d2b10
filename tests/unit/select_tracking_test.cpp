// The tracking of selects on its own: which selectedcontent element gets a copy as an option
// closes, whether the select's record, a short walk or the tree order answers (shallow and deep
// options, elements put in before a sibling, options moved to another select), and the cost
// and content of the copy.
#include "html/select_tracking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlor::html {
namespace {

class Page {
 public:
  Page() : selects_(tree_) {}

  // An element made in `parent` as the parser makes one at the current node (before:
  // kNoNode) or before a sibling.
  uint32_t add(uint32_t parent, uint32_t tag, bool selected = false, uint32_t before = kNoNode) {
    std::vector<Attribute> attrs;
    if (selected) attrs.push_back({tree_.storeAscii("selected"), tree_.storeAscii("")});
    const uint32_t node = tree_.createElement(Namespace::kHtml, tag, attrs);
    if (tag == Tag::kSelectedcontent) selects_.selectedcontentMade();
    tree_.insert(parent, node, before);
    selects_.inserted(parent, node, before);
    if (selects_.any() || tag == Tag::kSelect) {
      selects_.noteInserted(node, parent, before, before == kNoNode ? parent : kNoNode);
    }
    return node;
  }
  uint32_t text(uint32_t parent, const std::string& data) {
    const uint32_t node = tree_.createText(tree_.store(data));
    tree_.insert(parent, node, kNoNode);
    selects_.inserted(parent, node, kNoNode);
    return node;
  }
  // `depth` spans nested in `parent`: the innermost.
  uint32_t nest(uint32_t parent, int depth) {
    for (int k = 0; k < depth; ++k) parent = add(parent, Tag::kSpan);
    return parent;
  }
  // Moves `node` with what it holds to the end of `parent`, as the adoption agency moves the
  // chain it built.
  void move(uint32_t node, uint32_t parent) {
    selects_.detaching(node);
    tree_.detach(node);
    tree_.insert(parent, node, kNoNode);
    selects_.inserted(parent, node, kNoNode);
    selects_.noteMovedChain(node, node);
  }
  uint32_t target(uint32_t option) {
    return selects_.copyTarget(option, [](uint32_t) { return false; });
  }

  Tree tree_{std::string_view()};
  SelectTracking selects_;
};

constexpr int kDeep = SelectTracking::kShortWalk + 20;

// The options of each page, and which of them gets its copy into which selectedcontent.
TEST(SelectTracking, FindsTheSelectedOptionAndItsSelectedcontent) {
  struct Case {
    const char* name;
    int depth;  // of the options inside their select
  };
  for (const Case& c : {Case{"shallow", 0}, Case{"deep", kDeep}}) {
    SCOPED_TRACE(c.name);
    {
      // The last option with `selected` wins; the others get nothing.
      Page p;
      const uint32_t select = p.add(Tree::kDocument, Tag::kSelect);
      const uint32_t content = p.add(select, Tag::kSelectedcontent);
      const uint32_t in = p.nest(select, c.depth);
      const uint32_t o1 = p.add(in, Tag::kOption, true);
      const uint32_t o2 = p.add(in, Tag::kOption);
      const uint32_t o3 = p.add(in, Tag::kOption, true);
      EXPECT_EQ(p.target(o1), kNoNode);
      EXPECT_EQ(p.target(o2), kNoNode);
      EXPECT_EQ(p.target(o3), content);
    }
    {
      // Without `selected`, the first in tree order: here one put in before the first made.
      Page p;
      const uint32_t select = p.add(Tree::kDocument, Tag::kSelect);
      const uint32_t in = p.nest(select, c.depth);
      const uint32_t o1 = p.add(in, Tag::kOption);
      const uint32_t o2 = p.add(in, Tag::kOption, false, o1);
      const uint32_t content = p.add(select, Tag::kSelectedcontent);
      EXPECT_EQ(p.target(o1), kNoNode);
      EXPECT_EQ(p.target(o2), content);
    }
    {
      // A selectedcontent inside the option, or the option inside it: nothing to copy.
      Page p;
      const uint32_t select = p.add(Tree::kDocument, Tag::kSelect);
      const uint32_t in = p.nest(select, c.depth);
      const uint32_t o1 = p.add(in, Tag::kOption);
      p.add(o1, Tag::kSelectedcontent);
      EXPECT_EQ(p.target(o1), kNoNode);
      Page q;
      const uint32_t select2 = q.add(Tree::kDocument, Tag::kSelect);
      const uint32_t content = q.add(q.nest(select2, c.depth), Tag::kSelectedcontent);
      const uint32_t o2 = q.add(content, Tag::kOption);
      EXPECT_EQ(q.selects_.copyTarget(o2, [&](uint32_t n) { return n == content; }), kNoNode);
    }
  }
}

// An option moved to another select answers for that one, however deep it sits there.
TEST(SelectTracking, AnOptionMovedToAnotherSelectAnswersForIt) {
  for (const int depth : {0, 3, kDeep}) {
    SCOPED_TRACE(depth);
    Page p;
    const uint32_t first = p.add(Tree::kDocument, Tag::kSelect);
    const uint32_t first_content = p.add(first, Tag::kSelectedcontent);
    const uint32_t option = p.add(first, Tag::kOption, true);
    const uint32_t second = p.add(Tree::kDocument, Tag::kSelect);
    const uint32_t second_content = p.add(second, Tag::kSelectedcontent);
    const uint32_t other = p.add(second, Tag::kOption);
    EXPECT_EQ(p.target(option), first_content);
    EXPECT_EQ(p.target(other), second_content);
    p.move(option, p.nest(second, depth));
    EXPECT_EQ(p.target(option), second_content);  // the last with `selected` now
    EXPECT_EQ(p.target(other), kNoNode);
    // And back out of every select: no select, no copy.
    p.move(option, Tree::kDocument);
    EXPECT_EQ(p.target(option), kNoNode);
    EXPECT_EQ(p.target(other), second_content);
  }
}

TEST(SelectTracking, CopiesTheOptionsContentAndCountsItsCost) {
  Page p;
  const uint32_t select = p.add(Tree::kDocument, Tag::kSelect);
  const uint32_t content = p.add(select, Tag::kSelectedcontent);
  p.text(content, "old");
  // What the option holds costs 1 per node, attribute and character: 4 + 1 + 3 + 2.
  const uint32_t option = p.add(select, Tag::kOption, true);
  p.text(option, "abc");
  const uint32_t b = p.add(option, Tag::kB);
  p.text(b, "de");
  const uint32_t inner = p.add(option, Tag::kOption, true);
  for (const size_t limit : {100u, 10u}) EXPECT_EQ(p.selects_.copyCost(option, limit), 10u);
  // Past the limit the count stops, above the limit.
  for (const size_t limit : {0u, 4u, 9u}) {
    EXPECT_GT(p.selects_.copyCost(option, limit), limit);
    EXPECT_LE(p.selects_.copyCost(option, limit), 10u);
  }

  p.selects_.copyOption(option, content);
  const Node& copied = p.tree_.node(content);
  ASSERT_NE(copied.firstChild, kNoNode);
  EXPECT_EQ(p.tree_.nodeText(copied.firstChild), "abc");
  const uint32_t b_copy = p.tree_.node(copied.firstChild).nextSibling;
  EXPECT_EQ(p.tree_.node(b_copy).tag, Tag::kB);
  EXPECT_EQ(p.tree_.nodeText(p.tree_.node(b_copy).firstChild), "de");
  const uint32_t option_copy = p.tree_.node(b_copy).nextSibling;
  EXPECT_EQ(p.tree_.node(option_copy).tag, Tag::kOption);
  EXPECT_EQ(p.tree_.node(option_copy).nextSibling, kNoNode);
  EXPECT_EQ(p.selects_.selectOf(option_copy), select);
  // The last option with `selected` in tree order is still `inner`: the copies come first,
  // and one inside the selectedcontent would have nothing to copy anyway.
  EXPECT_EQ(p.target(inner), content);
  EXPECT_EQ(p.target(option_copy), kNoNode);
  EXPECT_EQ(p.target(option), kNoNode);
}

}  // namespace
}  // namespace vexlor::html
