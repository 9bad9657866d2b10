// The parser's tree order against a plain tree kept beside it: random insertions (at the end and
// before a sibling), subtrees taken out and put back elsewhere, children moved to a new element
// as the adoption agency does; after each change every query is checked by walking the plain
// tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "html/tree_order.h"

namespace vexlor::html {
namespace {

constexpr uint32_t kNone = TreeOrder::kNone;

// Node ids index the three vectors alike, and TreeOrder gets the same ids, so each add here needs
// its partner there in the same order. insert does not take a node out of an old parent: a node
// must be parentless before it goes in, or two child lists would hold it.
struct PlainTree {
  std::vector<uint32_t> parent;
  std::vector<std::vector<uint32_t>> children;
  std::vector<uint8_t> marks;

  uint32_t add(uint8_t m) {
    parent.push_back(kNone);
    children.emplace_back();
    marks.push_back(m);
    return static_cast<uint32_t>(marks.size() - 1);
  }
  void insert(uint32_t p, uint32_t node, uint32_t before) {
    auto& c = children[p];
    // A `before` that is not a child of p would find end() and silently append the node, so place
    // draws it from p's own children.
    c.insert(before == kNone ? c.end() : std::find(c.begin(), c.end(), before), node);
    parent[node] = p;
  }
  void detach(uint32_t node) {
    // The node must have a parent, as kNone is no index into children. The document, node 0, is
    // never passed here.
    auto& c = children[parent[node]];
    c.erase(std::find(c.begin(), c.end(), node));
    parent[node] = kNone;
  }
  // The walk begins at `inner` itself, so a node contains itself, which lets place reject a node
  // as its own parent. nearestSelect begins one step higher and skips the node it is asked about.
  bool contains(uint32_t outer, uint32_t inner) const {
    for (uint32_t up = inner; up != kNone; up = parent[up]) {
      if (up == outer) return true;
    }
    return false;
  }
  uint32_t nearestSelect(uint32_t node) const {
    for (uint32_t up = parent[node]; up != kNone; up = parent[up]) {
      if (marks[up] & TreeOrder::kSelect) return up;
    }
    return kNone;
  }
  // Leaves the starting node out and puts each child right before its own descendants; the first
  // and last scans in the test rest on this order.
  void preorder(uint32_t node, std::vector<uint32_t>& out) const {
    for (const uint32_t c : children[node]) {
      out.push_back(c);
      preorder(c, out);
    }
  }
};

TEST(TreeOrder, AnswersAsAWalkOfTheTreeDoesThroughInsertionsAndMoves) {
  const uint8_t kinds[] = {0,
                           0,
                           TreeOrder::kSelect,
                           TreeOrder::kSelectedcontent,
                           TreeOrder::kOption,
                           TreeOrder::kOption | TreeOrder::kSelectedOption};
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 random(seed);
    auto pick = [&random](size_t n) { return static_cast<uint32_t>(random() % n); };
    PlainTree plain;
    TreeOrder order;
    order.add(plain.add(0), 0);  // the document
    std::vector<uint32_t> attached{0};
    auto fresh = [&] {
      const uint8_t m = kinds[pick(std::size(kinds))];
      const uint32_t node = plain.add(m);
      order.add(node, m);
      return node;
    };
    auto place = [&](uint32_t node) {
      // Last in a random node outside it, or before a random child of one.
      uint32_t p;
      // After a detach, `attached` still lists the moved node and its subtree, and hanging it
      // under one of them would make a cycle. The loop can end because the document is listed and
      // lies inside no other node.
      do {
        p = attached[pick(attached.size())];
      } while (plain.contains(node, p));
      uint32_t before = kNone;
      if (!plain.children[p].empty() && pick(3) == 0) {
        before = plain.children[p][pick(plain.children[p].size())];
      }
      plain.insert(p, node, before);
      order.insert(p, node, before);
    };
    for (int step = 0; step < 600; ++step) {
      const uint32_t op = pick(10);
      if (op < 6 || attached.size() < 3) {
        const uint32_t node = fresh();
        place(node);
      } else if (op < 8) {
        const uint32_t node = attached[1 + pick(attached.size() - 1)];
        plain.detach(node);
        order.detach(node);
        place(node);
      } else {
        const uint32_t from = attached[pick(attached.size())];
        const uint32_t to = fresh();
        // A copy, since detach erases from the very list being walked. The children go under `to`
        // while it is still outside the tree; then `to` goes in as the only child of `from`.
        const std::vector<uint32_t> moving = plain.children[from];
        for (const uint32_t c : moving) {
          plain.detach(c);
          plain.insert(to, c, kNone);
        }
        order.moveChildren(from, to);
        plain.insert(from, to, kNone);
        order.insert(from, to, kNone);
      }
      // Rebuilt with the document at index 0, which is why the move above picks from index 1 on.
      attached.clear();
      attached.push_back(0);
      plain.preorder(0, attached);
      for (int q = 0; q < 8; ++q) {
        const uint32_t a = attached[pick(attached.size())], b = attached[pick(attached.size())];
        ASSERT_EQ(order.contains(a, b), plain.contains(a, b)) << seed << " " << step;
        ASSERT_EQ(order.nearestSelect(b), plain.nearestSelect(b)) << seed << " " << step;
        std::vector<uint32_t> inside;
        plain.preorder(a, inside);
        for (const TreeOrder::Mark mark :
             {TreeOrder::kSelectedcontent, TreeOrder::kOption, TreeOrder::kSelectedOption}) {
          // Both stay kNone when nothing below `a` has the mark; a mark on `a` itself does not
          // count.
          uint32_t first = kNone, last = kNone;
          for (const uint32_t n : inside) {
            if (plain.marks[n] & mark) {
              if (first == kNone) first = n;
              last = n;
            }
          }
          ASSERT_EQ(order.first(a, mark), first) << seed << " " << step << " " << int{mark};
          ASSERT_EQ(order.last(a, mark), last) << seed << " " << step << " " << int{mark};
        }
      }
    }
  }
}

}  // namespace
}  // namespace vexlor::html
