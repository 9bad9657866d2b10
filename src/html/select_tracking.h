// Selects and the options and selectedcontent elements in them. When an option closes and it
// is its select's selected option (the last with a `selected` attribute, else the first, in
// tree order), the select's first selectedcontent element gets a copy of its content. Which
// select an option is in, and which are a select's selectedcontent and selected option, are
// answered as cheaply as the page allows:
// - per element, its nearest select ancestor as the element went in, and per select the first
//   selectedcontent, first option and last option with a `selected` attribute made in it:
//   right while the select is regular (every element in it went in at the current node,
//   nothing in it moved and it holds no select), when tree order there is creation order;
// - else a short walk of the tree, for a small select or a shallow option;
// - else the tree order (TreeOrder) of every element, built from the whole tree on first need
//   and kept in step with every change to the tree from then on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/keyed_hash.h"
#include "base/pod_vector.h"
#include "html/tree.h"
#include "html/tree_order.h"

namespace vexlor::html {

// Node ids spread by a multiplier from the process's secret key: a page cannot place its selects
// so that their ids share a bucket.
struct NodeIdHash {
  uint64_t multiplier = hashMultiplier(processHashKey());
  size_t operator()(uint32_t id) const { return (id * multiplier) >> 32; }
};

class SelectTracking {
 public:
  explicit SelectTracking(Tree& tree) : tree_(tree) {}

  // Whether a select was made: until then nothing needs telling but selectedcontentMade.
  bool any() const { return !selects_.empty(); }
  void selectedcontentMade() { sawSelectedcontent_ = true; }
  // Whether a selectedcontent element was made: until then no option's close copies anything.
  bool sawSelectedcontent() const { return sawSelectedcontent_; }

  // Told of every change to the tree: after an insert or a move of children, before a detach.
  void inserted(uint32_t parent, uint32_t node, uint32_t before) {
    if (orderBuilt_) insertIntoOrder(parent, node, before);
  }
  void detaching(uint32_t node) {
    if (orderBuilt_ && order_.has(node)) order_.detach(node);
  }
  void movedChildren(uint32_t from, uint32_t to) {
    if (orderBuilt_) moveChildrenInOrder(from, to);
  }

  // The element's nearest select ancestor as recorded (kNoNode: none).
  uint32_t selectOf(uint32_t node) const {
    return node < selectOf_.size() ? selectOf_[node] : kNoNode;
  }
  uint32_t containingSelect(uint32_t parent) const;  // parent itself when a select
  void setSelectOf(uint32_t node, uint32_t select);
  void markIrregular(uint32_t select);  // and every select above it
  // Records an element just inserted into `parent` before `before` (kNoNode: last), `current`
  // being the current node it went in at.
  void noteInserted(uint32_t element, uint32_t parent, uint32_t before, uint32_t current);
  // A chain of elements, each the first child of the one before from `top` down to `bottom`,
  // moved to a new parent: the recorded selects of its elements may be stale.
  void noteMovedChain(uint32_t top, uint32_t bottom);

  // The selectedcontent element that is to get a copy of the content of `option`, which
  // closes now, or kNoNode: none, `option` is not its select's selected option, or one holds
  // the other. `isOpen(node)`: whether the node is on the stack of open elements.
  template <typename IsOpen>
  uint32_t copyTarget(uint32_t option, IsOpen isOpen) {
    const Target t = findTarget(option);
    return t.nestedIfOpen && isOpen(t.node) ? kNoNode : t.node;
  }
  // What a copy of the option's content makes (one per element and per attribute, one per
  // character of text); once past `limit` the count stops there.
  size_t copyCost(uint32_t option, size_t limit);
  // Replaces what `target` holds by a deep copy of the option's content.
  void copyOption(uint32_t option, uint32_t target);

  // Walks of at most kShortWalk nodes answer before the tree order is built.
  static constexpr int kShortWalk = 128;

 private:
  struct SelectRecord {
    uint32_t target = kNoNode, firstOption = kNoNode, lastSelected = kNoNode;
    bool regular = true;
    bool big = false;  // too big for a short walk once: asked of the tree order from then on
  };
  struct Target {
    uint32_t node = kNoNode;
    bool nestedIfOpen = false;  // an open `node` holds the option
  };
  Target findTarget(uint32_t option);
  bool isHtml(uint32_t node, uint32_t tag) const;
  bool hasSelectedAttribute(uint32_t option) const;
  // The nearest select above a node (kNoNode: none), and a select's selectedcontent and
  // selected option, found by a walk of its subtree, with whether the selectedcontent and the
  // option contain each other. False: too far, no answer.
  bool shortWalkUp(uint32_t node, uint32_t& select) const;
  bool shortWalkSelect(uint32_t select, uint32_t option, uint32_t& target, uint32_t& selected,
                       bool& nested);
  bool inOrder(uint32_t node) const;  // elements, the document and fragments: those with tokens
  uint8_t orderMarks(uint32_t node) const;
  void addToOrder(uint32_t node);
  void buildOrder();
  void insertIntoOrder(uint32_t parent, uint32_t node, uint32_t before);
  void moveChildrenInOrder(uint32_t from, uint32_t to);

  Tree& tree_;
  bool sawSelectedcontent_ = false;
  std::unordered_map<uint32_t, SelectRecord, NodeIdHash> selects_;
  PodVector<uint32_t> selectOf_;
  bool selectsKnown_ = true;  // selectOf_ is right for every element
  TreeOrder order_;
  std::vector<uint32_t> walk_;  // pending nodes of shortWalkSelect and copyCost
  bool orderBuilt_ = false;
  bool deepOptions_ = false;  // an option's select was once too far up for a short walk
};

}  // namespace vexlor::html
