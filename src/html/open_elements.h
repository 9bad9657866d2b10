// The stack of open elements. Every check the tree builder makes against it is answered from
// bookkeeping kept as elements are pushed and popped (per tag and per element category, the
// positions of the open elements; per open element, its position), so no check scans the stack.
// Positions count from the bottom (0: the html element); -1 stands for none.
//
// Each open element's position is kept in a small hash map of the open elements, whose memory
// follows the depth of the stack, until a parse first has kArrayFrom elements open at once; from
// then on, for the rest of the parse, in an array over every node id. A page that keeps
// thousands of elements open would pay the map's hashing, growth and fresh memory on every
// push and pop; the array's memory (4 bytes a node) is only taken by such pages. From the same
// depth on, the arrays that grow with the stack and the tree's nodes fault in their fresh
// memory as they grow (PodVector::prefaultOnGrowth), as a page that deep keeps growing them.
//
// The hot operations (push, pop, the topmost element of a tag or category, the scope checks)
// are defined here so that the tree builder's calls inline them.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "base/pod_vector.h"
#include "html/id_map.h"
#include "html/tags.h"
#include "html/tree.h"

namespace vexlor::html {

class OpenElements {
 public:
  // Element categories whose topmost open element is answered in constant time (HTML elements:
  // in time logarithmic in the foreign elements open): the scopes' boundaries, the special
  // elements (all, and those that stop the walk for li, dd and dt), the elements that reset the
  // insertion mode, HTML elements, headings, and SVG and MathML elements.
  enum Category : uint8_t {
    kScopeDefault,
    kScopeListItem,
    kScopeButton,
    kScopeTable,
    kSpecial,
    kSpecialBreaksList,
    kResetsMode,
    kHtmlElement,
    kHeading,
    kForeignElement,
    kCategoryCount
  };

  // The number of elements open at once from which positions are kept in the array. No page
  // of ordinary markup comes near it; the shapes that do (deep nesting that is never closed)
  // keep growing far past it.
  static constexpr size_t kArrayFrom = 4096;

  // Reads the namespace and tag of the elements it is given from `tree`, and tells it when the
  // stack gets deep. `arrayFrom` (at least 1) moves the positions to the array from another
  // depth: the tests use the array early.
  explicit OpenElements(Tree& tree, size_t arrayFrom = kArrayFrom)
      : tree_(tree), arrayFrom_(std::max<size_t>(arrayFrom, 1)) {}

  size_t size() const { return stack_.size(); }
  bool empty() const { return stack_.empty(); }
  uint32_t current() const { return stack_.back(); }
  uint32_t operator[](int32_t index) const { return stack_[index]; }
  const uint32_t* begin() const { return stack_.begin(); }
  const uint32_t* end() const { return stack_.end(); }
  // The node's position in the stack, or -1 when it is not open.
  int32_t indexOf(uint32_t node) const {
    if (inArray_) return node < positionOf_.size() ? positionOf_[node] : -1;
    return static_cast<int32_t>(indexOf_.find(node));
  }
  bool contains(uint32_t node) const { return indexOf(node) >= 0; }

  void push(uint32_t node) {
    const int32_t index = static_cast<int32_t>(stack_.size());
    stack_.push_back(node);
    setPosition(node, index);
    if (!inArray_ && stack_.size() >= arrayFrom_) moveToArray();
    const Node& n = tree_.node(node);
    auto& byTag = n.ns == Namespace::kHtml ? htmlTagPositions_ : foreignTagPositions_;
    if (n.tag >= byTag.size()) growTagPositions(byTag, n.tag);
    byTag[n.tag].push_back(index);
    for (uint32_t c = categoriesOf(n); c != 0; c &= c - 1) {
      categoryPositions_[std::countr_zero(c)].push_back(index);
    }
  }
  // Takes the current node off.
  void pop() {
    const uint32_t node = stack_.back();
    const Node& n = tree_.node(node);
    auto& byTag = n.ns == Namespace::kHtml ? htmlTagPositions_ : foreignTagPositions_;
    byTag[n.tag].pop_back();
    // An element's tag and namespace never change, nor do its categories while it is open.
    for (uint32_t c = categoriesOf(n); c != 0; c &= c - 1) {
      categoryPositions_[std::countr_zero(c)].pop_back();
    }
    erasePosition(node);
    stack_.pop_back();
  }
  // Empties the stack at once, without the per-element work of popping.
  void clear();

  // The topmost open HTML element of the tag, and SVG or MathML element of the tag.
  int32_t top(uint32_t tag) const { return topIn(htmlTagPositions_, tag); }
  int32_t topForeign(uint32_t tag) const { return topIn(foreignTagPositions_, tag); }
  // The topmost open element of the category.
  int32_t topOf(Category c) const {
    using namespace Tag;
    switch (c) {
      case kScopeListItem:
        return std::max({topOf(kScopeDefault), top(kOl), top(kUl)});
      case kScopeButton:
        return std::max(topOf(kScopeDefault), top(kButton));
      case kScopeTable:
        return std::max({top(kHtml), top(kTable), top(kTemplate)});
      case kResetsMode:
        return std::max({top(kTd), top(kTh), top(kTr), top(kTbody), top(kThead), top(kTfoot),
                         top(kCaption), top(kColgroup), top(kTable), top(kTemplate), top(kHead),
                         top(kBody), top(kFrameset), top(kHtml)});
      case kHeading:
        return std::max({top(kH1), top(kH2), top(kH3), top(kH4), top(kH5), top(kH6)});
      case kHtmlElement:
        return topHtmlElement();
      default:
        return categoryPositions_[c].empty() ? -1 : categoryPositions_[c].back();
    }
  }
  // Whether an HTML element of the tag is in the scope (no boundary of the scope above it).
  bool inScope(uint32_t tag, Category scope) const {
    const int32_t t = top(tag);
    return t >= 0 && t >= topOf(scope);
  }
  // Whether the node is open and in the default scope.
  bool nodeInScope(uint32_t node) const {
    const int32_t index = indexOf(node);
    return index >= 0 && index >= topOf(kScopeDefault);
  }
  // The lowest special element above `index`, or -1: the adoption agency's furthest block.
  int32_t firstSpecialAbove(int32_t index) const;

  // Puts `replacement` in the stack from `index` on, in place of what was there.
  void rewriteFrom(int32_t index, const std::vector<uint32_t>& replacement);
  void remove(uint32_t node);  // nothing when it is not open; the nodes above it move down
  // After an adoption agency step that took nothing else off the stack: puts `replacement`
  // at [first, first + size), the rest of the stack staying where it is. The range held the
  // formatting element, the formatting elements kept above it and the furthest block (last);
  // `replacement` holds the kept ones, the furthest block and a new formatting element.
  void replaceAdoptedRange(int32_t first, const std::vector<uint32_t>& replacement);

  // The categories of an element, of those kept as position stacks.
  static uint32_t categoriesOf(const Node& n) {
    if (n.ns == Namespace::kHtml) {
      return n.tag < Tag::kFirstDynamic ? kHtmlCategories[n.tag] : 0;
    }
    return foreignCategories(n);
  }

 private:
  static int32_t topIn(const std::vector<PodVector<int32_t>>& byTag, uint32_t tag) {
    return tag < byTag.size() && !byTag[tag].empty() ? byTag[tag].back() : -1;
  }
  static uint32_t foreignCategories(const Node& n);
  // Below the run of foreign elements at the top of the stack, if there is one: the positions
  // of the foreign elements are kept, not those of the HTML elements, which are nearly all.
  int32_t topHtmlElement() const;
  void setPosition(uint32_t node, int32_t index) {
    if (inArray_) {
      (node < positionOf_.size() ? positionOf_[node] : growArray(node)) = index;
    } else {
      indexOf_.set(node, static_cast<uint32_t>(index));
    }
  }
  // `node` is open.
  void erasePosition(uint32_t node) {
    if (inArray_) {
      positionOf_[node] = -1;
    } else {
      indexOf_.erase(node);
    }
  }
  // Fills the array from the stack and lets the map's memory go; the arrays that grow with the
  // stack prefault from then on.
  [[gnu::noinline]] void moveToArray();
  void growTagPositions(std::vector<PodVector<int32_t>>& byTag, uint32_t tag);
  int32_t& growArray(uint32_t node);

  // The categories of each fixed HTML tag, worked out at startup so a lookup checks no guard.
  static const std::array<uint16_t, Tag::kFirstDynamic> kHtmlCategories;

  Tree& tree_;
  PodVector<uint32_t> stack_;
  const size_t arrayFrom_;
  bool inArray_ = false;           // whether positionOf_ holds the positions, not indexOf_
  IdMap<uint32_t> indexOf_;        // the open elements to their positions
  PodVector<int32_t> positionOf_;  // per node id: its position, -1 when not open
  std::vector<PodVector<int32_t>> htmlTagPositions_;
  std::vector<PodVector<int32_t>> foreignTagPositions_;
  PodVector<int32_t> categoryPositions_[kCategoryCount];
};

}  // namespace vexlor::html
