#include "html/select_tracking.h"

#include <utility>

namespace vexlor::html {

bool SelectTracking::isHtml(uint32_t node, uint32_t tag) const {
  const Node& n = tree_.node(node);
  return n.type == NodeType::kElement && n.ns == Namespace::kHtml && n.tag == tag;
}

uint32_t SelectTracking::containingSelect(uint32_t parent) const {
  return isHtml(parent, Tag::kSelect) ? parent : selectOf(parent);
}

void SelectTracking::noteMovedChain(uint32_t top, uint32_t bottom) {
  for (uint32_t n = top;; n = tree_.node(n).firstChild) {
    if (selectOf(n) != containingSelect(tree_.node(n).parent)) selectsKnown_ = false;
    if (n == bottom) break;
  }
}

void SelectTracking::setSelectOf(uint32_t node, uint32_t select) {
  if (select == kNoNode && node >= selectOf_.size()) return;
  if (node >= selectOf_.size()) selectOf_.resize(node + 1, kNoNode);
  selectOf_[node] = select;
}

void SelectTracking::markIrregular(uint32_t select) {
  // Every select above an irregular one is irregular, so the walk stops at the first one.
  while (select != kNoNode) {
    const auto it = selects_.find(select);
    if (it == selects_.end() || !it->second.regular) return;
    it->second.regular = false;
    select = selectOf(select);
  }
}

void SelectTracking::noteInserted(uint32_t element, uint32_t parent, uint32_t before,
                                  uint32_t current) {
  const uint32_t select = containingSelect(parent);
  setSelectOf(element, select);
  const Node& n = tree_.node(element);
  if (n.ns == Namespace::kHtml && n.tag == Tag::kSelect) selects_.emplace(element, SelectRecord{});
  if (select == kNoNode) return;
  if (before != kNoNode || parent != current ||
      (n.ns == Namespace::kHtml && n.tag == Tag::kSelect)) {
    markIrregular(select);
  }
  if (n.ns != Namespace::kHtml) return;
  if (n.tag == Tag::kSelectedcontent || n.tag == Tag::kOption) {
    const auto it = selects_.find(select);
    if (it == selects_.end()) return;  // a copied select: never regular
    SelectRecord& record = it->second;
    if (n.tag == Tag::kSelectedcontent) {
      if (record.target == kNoNode) record.target = element;
    } else {
      if (record.firstOption == kNoNode) record.firstOption = element;
      if (hasSelectedAttribute(element)) record.lastSelected = element;
    }
  }
}

bool SelectTracking::hasSelectedAttribute(uint32_t option) const {
  for (const Attribute& a : tree_.attributes(option)) {
    if (tree_.text(a.name) == "selected") return true;
  }
  return false;
}

void SelectTracking::insertIntoOrder(uint32_t parent, uint32_t node, uint32_t before) {
  if (!inOrder(node)) return;
  addToOrder(parent);
  addToOrder(node);
  // Texts and comments have no tokens: the place is before the next element, if any.
  while (before != kNoNode && !order_.has(before)) before = tree_.node(before).nextSibling;
  order_.insert(parent, node, before == kNoNode ? TreeOrder::kNone : before);
}

void SelectTracking::moveChildrenInOrder(uint32_t from, uint32_t to) {
  addToOrder(from);
  addToOrder(to);
  order_.moveChildren(from, to);
}

bool SelectTracking::inOrder(uint32_t node) const {
  const NodeType type = tree_.node(node).type;
  return type == NodeType::kElement || type == NodeType::kDocument || type == NodeType::kFragment;
}

uint8_t SelectTracking::orderMarks(uint32_t node) const {
  const Node& n = tree_.node(node);
  if (n.type != NodeType::kElement || n.ns != Namespace::kHtml) return 0;
  if (n.tag == Tag::kSelect) return TreeOrder::kSelect;
  if (n.tag == Tag::kSelectedcontent) return TreeOrder::kSelectedcontent;
  if (n.tag != Tag::kOption) return 0;
  return TreeOrder::kOption | (hasSelectedAttribute(node) ? TreeOrder::kSelectedOption : 0);
}

void SelectTracking::addToOrder(uint32_t node) {
  if (!order_.has(node)) order_.add(node, orderMarks(node));
}

void SelectTracking::buildOrder() {
  // Every tree: the document, each template's contents and anything the parser took out.
  orderBuilt_ = true;
  std::vector<uint32_t> pending;
  for (uint32_t root = 0; root < tree_.nodeCount(); ++root) {
    if (tree_.node(root).parent != kNoNode || !inOrder(root)) continue;
    addToOrder(root);
    pending.push_back(root);
    while (!pending.empty()) {
      const uint32_t parent = pending.back();
      pending.pop_back();
      for (uint32_t c = tree_.node(parent).firstChild; c != kNoNode;
           c = tree_.node(c).nextSibling) {
        if (!inOrder(c)) continue;
        addToOrder(c);
        order_.insert(parent, c, TreeOrder::kNone);
        pending.push_back(c);
      }
    }
  }
}

bool SelectTracking::shortWalkUp(uint32_t node, uint32_t& select) const {
  uint32_t up = tree_.node(node).parent;
  for (int step = 0; step < kShortWalk; ++step) {
    if (up == kNoNode || isHtml(up, Tag::kSelect)) {
      select = up;
      return true;
    }
    up = tree_.node(up).parent;
  }
  return false;
}

bool SelectTracking::shortWalkSelect(uint32_t select, uint32_t option, uint32_t& target,
                                     uint32_t& selected, bool& nested) {
  uint32_t firstOption = kNoNode;
  int visited = 0;
  walk_.clear();
  walk_.push_back(tree_.node(select).firstChild);
  while (!walk_.empty()) {
    const uint32_t n = walk_.back();
    walk_.pop_back();
    if (n == kNoNode) continue;
    if (++visited > kShortWalk) return false;
    walk_.push_back(tree_.node(n).nextSibling);
    if (isHtml(n, Tag::kSelectedcontent) && target == kNoNode) target = n;
    if (isHtml(n, Tag::kOption)) {
      if (firstOption == kNoNode) firstOption = n;
      if (hasSelectedAttribute(n)) selected = n;
    }
    walk_.push_back(tree_.node(n).firstChild);
  }
  if (selected == kNoNode) selected = firstOption;
  // Both are in the select's small subtree: the walks up stop at the select.
  auto inside = [this, select](uint32_t node, uint32_t ancestor) {
    for (uint32_t up = node; up != select; up = tree_.node(up).parent) {
      if (up == ancestor) return true;
    }
    return false;
  };
  nested = target != kNoNode && (inside(target, option) || inside(option, target));
  return true;
}

size_t SelectTracking::copyCost(uint32_t option, size_t limit) {
  // The walk stops as soon as the count passes the limit, so it costs no more than that.
  size_t cost = 0;
  walk_.clear();
  walk_.push_back(tree_.node(option).firstChild);
  while (!walk_.empty()) {
    const uint32_t id = walk_.back();
    walk_.pop_back();
    if (id == kNoNode) continue;
    const Node& n = tree_.node(id);
    walk_.push_back(n.nextSibling);
    if (n.type == NodeType::kElement) {
      cost += 1 + tree_.attributeCount(id);
      walk_.push_back(n.firstChild);
    } else if (n.type == NodeType::kText || n.type == NodeType::kComment) {
      cost += 1 + tree_.nodeTextLength(id);
    }
    if (cost > limit) return cost;
  }
  return cost;
}

SelectTracking::Target SelectTracking::findTarget(uint32_t option) {
  // The option's select, the select's first selectedcontent element and its selected option
  // (the last with a `selected` attribute, else the first), in tree order. While every element
  // in a select went in at the current node and nothing in it moved, tree order there is the
  // order of creation, so its record answers at once. Otherwise a short walk of the tree
  // answers for a small select; the tree order, built on first need, for any other.
  // A walk that found no answer once is not tried again where it would likely fail again.
  uint32_t select = selectOf(option);
  if (!selectsKnown_ && (deepOptions_ || !shortWalkUp(option, select))) {
    deepOptions_ = true;
    if (!orderBuilt_) buildOrder();
    select = order_.nearestSelect(option);
  }
  if (select == kNoNode) return {};
  const auto record = selects_.find(select);
  const bool big = record != selects_.end() && record->second.big;
  uint32_t target = kNoNode, selected = kNoNode;
  bool nested;  // the selectedcontent in the option or the option in it: nothing to copy
  if (selectsKnown_ && record != selects_.end() && record->second.regular) {
    const SelectRecord& r = record->second;
    target = r.target;
    selected = r.lastSelected != kNoNode ? r.lastSelected : r.firstOption;
    if (target == kNoNode || selected != option) return {};
    // Whatever went into the select while the option was open is inside it; an open
    // selectedcontent made before it holds it.
    if (target > option) return {};
    return {target, true};
  } else if (!big && shortWalkSelect(select, option, target, selected, nested)) {
    if (target == kNoNode || selected != option) return {};
  } else {
    if (record != selects_.end()) record->second.big = true;
    if (!orderBuilt_) buildOrder();
    target = order_.first(select, TreeOrder::kSelectedcontent);
    selected = order_.last(select, TreeOrder::kSelectedOption);
    if (selected == kNoNode) selected = order_.first(select, TreeOrder::kOption);
    if (target == kNoNode || selected != option) return {};
    nested = order_.contains(option, target) || order_.contains(target, option);
  }
  if (nested) return {};
  return {target, false};
}

void SelectTracking::copyOption(uint32_t option, uint32_t target) {
  while (tree_.node(target).firstChild != kNoNode) {
    const uint32_t child = tree_.node(target).firstChild;
    detaching(child);
    tree_.detach(child);
  }
  // Deep copy, iteratively: pairs of (original, copy's parent). Copies of options, selects or
  // selectedcontent elements would change the select's record: the tree order answers for it
  // from then on.
  bool irregular = false;
  std::vector<std::pair<uint32_t, uint32_t>> pending;
  for (uint32_t c = tree_.lastChild(option); c != kNoNode; c = tree_.prevSibling(c)) {
    pending.emplace_back(c, target);
  }
  while (!pending.empty()) {
    const auto [original, parent] = pending.back();
    pending.pop_back();
    const Node& n = tree_.node(original);
    uint32_t copy;
    if (n.type == NodeType::kElement) {
      copy = tree_.cloneElement(original);
      setSelectOf(copy, containingSelect(parent));
      irregular |= isHtml(copy, Tag::kOption) || isHtml(copy, Tag::kSelect) ||
                   isHtml(copy, Tag::kSelectedcontent);
    } else if (n.type == NodeType::kText) {
      copy = tree_.createText(tree_.store(tree_.nodeText(original)));
    } else if (n.type == NodeType::kComment) {
      copy = tree_.createComment(tree_.store(tree_.nodeText(original)));
    } else {
      continue;
    }
    tree_.insert(parent, copy, kNoNode);
    inserted(parent, copy, kNoNode);
    for (uint32_t c = tree_.lastChild(original); c != kNoNode; c = tree_.prevSibling(c)) {
      pending.emplace_back(c, copy);
    }
  }
  if (irregular) markIrregular(containingSelect(target));
}

}  // namespace vexlor::html
