// Tree order of the elements of a tree that the parser keeps changing: elements go in anywhere
// (foster parenting puts them before a table) and whole subtrees move (the adoption agency).
// Each element, and each document or fragment node, is a pair of tokens, its start and its end,
// in the sequence of its tree in document order; the sequence is a balanced search tree (a
// treap keyed by position), so inserting, moving and every query below take logarithmic time.
// The parser builds it only for pages with a select too big to answer for by a short walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexlor::html {

class TreeOrder {
 public:
  // Marks an element carries; the queries find marked elements.
  enum Mark : uint8_t {
    kSelectedcontent = 1,
    kOption = 2,
    kSelectedOption = 4,  // an option with a `selected` attribute
    kMarkedKinds = 3,     // the marks above are counted per subtree
    kSelect = 8,          // nearestSelect finds these
  };
  static constexpr uint32_t kNone = UINT32_MAX;

  bool has(uint32_t node) const {
    return 2 * std::size_t{node} < items_.size() && items_[2 * node].size;
  }
  // Makes `node` a tree of its own (no children yet) with the given marks; once per node.
  void add(uint32_t node, uint8_t marks);
  // Puts `node` (a tree of its own, with whatever it holds) into its parent's tree: before
  // `before` (a node that has tokens), or last in `parent` when before is kNone.
  void insert(uint32_t parent, uint32_t node, uint32_t before);
  // Takes `node` with all it holds out of its tree.
  void detach(uint32_t node);
  // Moves everything inside `from` to the end of `to`.
  void moveChildren(uint32_t from, uint32_t to);

  // The innermost element marked kSelect that holds `node`, or kNone.
  uint32_t nearestSelect(uint32_t node);
  // The first and the last element in `ancestor`'s subtree (itself excluded) that carries
  // `mark` (one of the counted kinds), or kNone.
  uint32_t first(uint32_t ancestor, Mark mark) const;
  uint32_t last(uint32_t ancestor, Mark mark) const;
  // Whether `inner` is `outer` or inside it.
  bool contains(uint32_t outer, uint32_t inner) const;

 private:
  struct Item {
    uint32_t left = kNone, right = kNone, parent = kNone;
    uint32_t priority = 0;
    uint32_t size = 0;  // tokens in the subtree; 0: no such token
    uint32_t counts[kMarkedKinds] = {};
    int32_t sum = 0;   // select starts minus select ends in the subtree
    int32_t best = 0;  // the largest such sum over the subtree's suffixes (the empty one: 0)
    uint8_t marks = 0;
  };
  static uint32_t start(uint32_t node) { return 2 * node; }
  static uint32_t end(uint32_t node) { return 2 * node + 1; }
  uint32_t size(uint32_t t) const { return t == kNone ? 0 : items_[t].size; }
  int32_t value(uint32_t t) const;  // +1 a select's start, -1 its end
  bool counted(uint32_t t, int kind) const {
    return (t & 1) == 0 && (items_[t].marks & (1u << kind)) != 0;
  }
  void update(uint32_t t);
  void setParent(uint32_t child, uint32_t parent) {
    if (child != kNone) items_[child].parent = parent;
  }
  uint32_t merge(uint32_t a, uint32_t b);
  void rotateUp(uint32_t t);  // t takes its parent's place, the parent becoming its child
  // Puts the token t (taken out of whatever tree it was in) just before the token `at`.
  void linkBefore(uint32_t t, uint32_t at);
  // The first `k` tokens of t's tree into `a`, the rest into `b`.
  void split(uint32_t t, uint32_t k, uint32_t& a, uint32_t& b);
  uint32_t root(uint32_t t) const;
  uint32_t index(uint32_t t) const;  // position in its tree's sequence
  // Splits the tree holding `from` into before [, from) and from [from, to) and after [to, ).
  void cut(uint32_t from, uint32_t to, uint32_t& before, uint32_t& middle, uint32_t& after);
  // The first (last) token of t's subtree that carries the kind; the subtree has one.
  uint32_t firstCounted(uint32_t t, int kind) const;
  uint32_t lastCounted(uint32_t t, int kind) const;
  // The first token carrying the kind at position `from` or later, the last before `past`.
  uint32_t firstFrom(uint32_t t, uint32_t from, int kind) const;
  uint32_t lastBefore(uint32_t t, uint32_t past, int kind) const;

  std::vector<Item> items_;
  uint32_t seed_ = 0x9e3779b9u;
};

}  // namespace vexlor::html
