/*
 * Keeps nested elements as one ordered run of start and end tokens, so that questions about
 * nesting become questions about positions and running sums. Changes cut a tree by position with
 * split and join the pieces with merge, while a node that holds nothing is linked in as a leaf and
 * rotated up. Parent links let root and index climb from a token, so the root of each finished
 * tree must have kNone as its parent. The totals in an item depend on its children, so they are
 * refreshed from the bottom up, and the searches use them to skip whole subtrees. A node must be
 * added before it is used in any other call.
 */
#include "html/tree_order.h"

#include <algorithm>
#include <bit>

namespace vexlor::html {

void TreeOrder::add(uint32_t node, uint8_t marks) {
  // Node 3 owns tokens 6 and 7, so 8 items are needed. Items skipped over by the resize keep size
  // 0, which has() reads as absent.
  if (items_.size() < 2 * std::size_t{node} + 2) items_.resize(2 * std::size_t{node} + 2);
  for (const uint32_t t : {start(node), end(node)}) {
    // A xorshift step: from a nonzero seed it never reaches zero, and the same calls give the same
    // priorities.
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    items_[t] = Item{};
    items_[t].priority = seed_;
    items_[t].marks = marks;
    update(t);
  }
  setParent(merge(start(node), end(node)), kNone);
}

int32_t TreeOrder::value(uint32_t t) const {
  if ((items_[t].marks & kSelect) == 0) return 0;
  return (t & 1) == 0 ? 1 : -1;
}

// Both children must already be up to date, since only their stored totals are read.
void TreeOrder::update(uint32_t t) {
  Item& x = items_[t];
  x.size = 1 + size(x.left) + size(x.right);
  for (int kind = 0; kind < kMarkedKinds; ++kind) {
    x.counts[kind] = (counted(t, kind) ? 1 : 0) +
                     (x.left == kNone ? 0 : items_[x.left].counts[kind]) +
                     (x.right == kNone ? 0 : items_[x.right].counts[kind]);
  }
  const int32_t leftSum = x.left == kNone ? 0 : items_[x.left].sum;
  const int32_t leftBest = x.left == kNone ? 0 : items_[x.left].best;
  const int32_t rightSum = x.right == kNone ? 0 : items_[x.right].sum;
  const int32_t rightBest = x.right == kNone ? 0 : items_[x.right].best;
  x.sum = leftSum + value(t) + rightSum;
  // A suffix either lies within the right subtree or takes all of it, this token and a suffix of
  // the left one. For start, start, end of selects the suffix sums are -1, 0 and 1, so best is 1.
  x.best = std::max(rightBest, rightSum + value(t) + leftBest);
}

// Every token of `a` ends up before every token of `b`; the higher priority becomes the root. The
// returned root may keep an old parent link, which the caller has to set.
uint32_t TreeOrder::merge(uint32_t a, uint32_t b) {
  if (a == kNone) return b;
  if (b == kNone) return a;
  if (items_[a].priority > items_[b].priority) {
    const uint32_t r = merge(items_[a].right, b);
    items_[a].right = r;
    setParent(r, a);
    update(a);
    return a;
  }
  const uint32_t l = merge(a, items_[b].left);
  items_[b].left = l;
  setParent(l, b);
  update(b);
  return b;
}

// With 2 tokens on the left, k = 2 sends t to `b`, while k = 3 sends it to `a` and asks the right
// subtree for 3 - 2 - 1 = 0 more. The roots handed back may still name a parent from the old tree,
// so callers clear it.
void TreeOrder::split(uint32_t t, uint32_t k, uint32_t& a, uint32_t& b) {
  if (t == kNone) {
    a = b = kNone;
    return;
  }
  Item& x = items_[t];
  if (size(x.left) >= k) {
    uint32_t l;
    split(x.left, k, a, l);
    items_[t].left = l;
    setParent(l, t);
    b = t;
  } else {
    uint32_t r;
    split(x.right, k - size(x.left) - 1, r, b);
    items_[t].right = r;
    setParent(r, t);
    a = t;
  }
  update(t);
}

uint32_t TreeOrder::root(uint32_t t) const {
  while (items_[t].parent != kNone) t = items_[t].parent;
  return t;
}

uint32_t TreeOrder::index(uint32_t t) const {
  uint32_t i = size(items_[t].left);
  for (uint32_t x = t; items_[x].parent != kNone; x = items_[x].parent) {
    const uint32_t p = items_[x].parent;
    // Coming up from a right child, the parent and its whole left subtree lie before the token.
    if (items_[p].right == x) i += size(items_[p].left) + 1;
  }
  return i;
}

void TreeOrder::cut(uint32_t from, uint32_t to, uint32_t& before, uint32_t& middle,
                    uint32_t& after) {
  // `from` and `to` are positions in the tree of the token passed as `before`.
  uint32_t rest;
  // `before` is read as a token here, and only then overwritten with the root of the first piece.
  split(root(before), from, before, rest);
  setParent(before, kNone);
  setParent(rest, kNone);
  split(rest, to - from, middle, after);
  setParent(middle, kNone);
  setParent(after, kNone);
}

void TreeOrder::rotateUp(uint32_t t) {
  const uint32_t p = items_[t].parent, g = items_[p].parent;
  if (items_[p].left == t) {
    items_[p].left = items_[t].right;
    setParent(items_[t].right, p);
    items_[t].right = p;
  } else {
    items_[p].right = items_[t].left;
    setParent(items_[t].left, p);
    items_[t].left = p;
  }
  items_[p].parent = t;
  items_[t].parent = g;
  if (g != kNone) (items_[g].left == p ? items_[g].left : items_[g].right) = t;
  // p is now below t, so it is updated first. Nothing above g changes, as the subtree holds the
  // same tokens as before.
  update(p);
  update(t);
}

void TreeOrder::linkBefore(uint32_t t, uint32_t at) {
  Item& x = items_[t];
  x.left = x.right = x.parent = kNone;
  update(t);
  // As a leaf: at's left child, or the right child of the last token of at's left subtree.
  uint32_t p = at;
  if (items_[at].left == kNone) {
    items_[at].left = t;
  } else {
    for (p = items_[at].left; items_[p].right != kNone;) p = items_[p].right;
    items_[p].right = t;
  }
  x.parent = p;
  // Every subtree above gains the token; a select's token changes their sums too.
  for (uint32_t up = p; up != kNone; up = items_[up].parent) {
    Item& a = items_[up];
    ++a.size;
    for (int kind = 0; kind < kMarkedKinds; ++kind) a.counts[kind] += counted(t, kind) ? 1 : 0;
  }
  // Counts grow by one wherever the token is added, but best depends on where it stands, so it is
  // worked out again from the leaf's parent upwards.
  if (value(t) != 0) {
    for (uint32_t up = p; up != kNone; up = items_[up].parent) update(up);
  }
  while (x.parent != kNone && items_[x.parent].priority < x.priority) rotateUp(t);
}

void TreeOrder::insert(uint32_t parent, uint32_t node, uint32_t before) {
  // Going last in `parent` means standing just before its end token.
  const uint32_t at = before == kNone ? end(parent) : start(before);
  const uint32_t piece = root(start(node));
  if (size(piece) == 2) {
    // A node that holds nothing: its two tokens go in one by one, without splitting.
    linkBefore(start(node), at);
    linkBefore(end(node), at);
    return;
  }
  uint32_t head, tail;
  split(root(at), index(at), head, tail);
  setParent(head, kNone);
  setParent(tail, kNone);
  setParent(merge(merge(head, piece), tail), kNone);
}

void TreeOrder::detach(uint32_t node) {
  // The end token belongs to the piece, hence the + 1: tokens at 1 to 4 give the range [1, 5). The
  // piece stays behind as a tree of its own, ready for insert.
  const uint32_t from = index(start(node)), to = index(end(node)) + 1;
  uint32_t before = start(node), middle, after;
  cut(from, to, before, middle, after);
  setParent(merge(before, after), kNone);
}

// `to` must not be inside `from`, or its end token would be cut out along with the children.
void TreeOrder::moveChildren(uint32_t from, uint32_t to) {
  const uint32_t first = index(start(from)) + 1, past = index(end(from));
  if (first == past) return;
  uint32_t before = start(from), middle, after;
  cut(first, past, before, middle, after);
  setParent(merge(before, after), kNone);
  uint32_t head, tail;
  // The position is looked up only now, because taking the children out may have shifted it.
  split(root(end(to)), index(end(to)), head, tail);
  setParent(head, kNone);
  setParent(tail, kNone);
  setParent(merge(merge(head, middle), tail), kNone);
}

uint32_t TreeOrder::nearestSelect(uint32_t node) {
  // Going left from the node, the sum of select starts minus select ends first reaches one at
  // the start of the innermost select still open there.
  uint32_t head, tail;
  split(root(start(node)), index(start(node)), head, tail);
  setParent(head, kNone);
  setParent(tail, kNone);
  uint32_t found = kNone;
  int32_t rightOf = 0;  // the sum of the tokens right of t's subtree (never above zero)
  for (uint32_t t = head; t != kNone;) {
    const Item& x = items_[t];
    // The right subtree is nearer to the node, so it is tried first; best tells whether the sum
    // reaches one somewhere in it.
    if (x.right != kNone && rightOf + items_[x.right].best >= 1) {
      t = x.right;
      continue;
    }
    // For select A open around a closed select B, the sums going left are -1 at B's end, 0 at B's
    // start and 1 at A's start, so B is passed over.
    rightOf += (x.right == kNone ? 0 : items_[x.right].sum) + value(t);
    if (rightOf >= 1) {
      found = t;
      break;
    }
    t = x.left != kNone && rightOf + items_[x.left].best >= 1 ? x.left : kNone;
  }
  // The split was only for the search; joining the halves restores the sequence.
  setParent(merge(head, tail), kNone);
  return found == kNone ? kNone : found / 2;
}

// The count in t's subtree must be above zero, since the walk has no exit for a subtree without a
// match.
uint32_t TreeOrder::firstCounted(uint32_t t, int kind) const {
  while (true) {
    const Item& x = items_[t];
    if (x.left != kNone && items_[x.left].counts[kind] > 0) {
      t = x.left;
    } else if (counted(t, kind)) {
      return t;
    } else {
      t = x.right;
    }
  }
}

uint32_t TreeOrder::lastCounted(uint32_t t, int kind) const {
  while (true) {
    const Item& x = items_[t];
    if (x.right != kNone && items_[x.right].counts[kind] > 0) {
      t = x.right;
    } else if (counted(t, kind)) {
      return t;
    } else {
      t = x.left;
    }
  }
}

uint32_t TreeOrder::firstFrom(uint32_t t, uint32_t from, int kind) const {
  // Walking down towards position `from`: whenever the walk turns left at or after it, the
  // node and its right subtree come after everything still to be seen, so the candidate found
  // there gives way to any found further down.
  uint32_t found = kNone, foundIn = kNone;
  for (uint32_t base = 0; t != kNone;) {
    const Item& x = items_[t];
    const uint32_t at = base + size(x.left);
    if (at < from) {
      base = at + 1;
      t = x.right;
      continue;
    }
    // The token itself comes before its right subtree, so that subtree matters only when the token
    // does not carry the kind. It is just remembered, and searched once at the end, which keeps
    // the work to two descents.
    if (counted(t, kind)) {
      found = t;
      foundIn = kNone;
    } else if (x.right != kNone && items_[x.right].counts[kind] > 0) {
      found = kNone;
      foundIn = x.right;
    }
    t = x.left;
  }
  return foundIn != kNone ? firstCounted(foundIn, kind) : found;
}

uint32_t TreeOrder::lastBefore(uint32_t t, uint32_t past, int kind) const {
  uint32_t found = kNone, foundIn = kNone;
  for (uint32_t base = 0; t != kNone;) {
    const Item& x = items_[t];
    const uint32_t at = base + size(x.left);
    if (at >= past) {
      t = x.left;
      continue;
    }
    // The mirror of firstFrom: the token comes after its left subtree, so it is preferred to it,
    // and anything found further right replaces both.
    if (counted(t, kind)) {
      found = t;
      foundIn = kNone;
    } else if (x.left != kNone && items_[x.left].counts[kind] > 0) {
      found = kNone;
      foundIn = x.left;
    }
    base = at + 1;
    t = x.right;
  }
  return foundIn != kNone ? lastCounted(foundIn, kind) : found;
}

uint32_t TreeOrder::first(uint32_t ancestor, Mark mark) const {
  // The mark's bit number is its index in counts: kOption, 2, gives kind 1.
  const int kind = std::countr_zero(static_cast<unsigned>(mark));
  const uint32_t found = firstFrom(root(start(ancestor)), index(start(ancestor)) + 1, kind);
  // The search runs on to the end of the whole tree, so a match past the ancestor's end token is
  // dropped.
  if (found == kNone || index(found) > index(end(ancestor))) return kNone;
  return found / 2;
}

uint32_t TreeOrder::last(uint32_t ancestor, Mark mark) const {
  const int kind = std::countr_zero(static_cast<unsigned>(mark));
  const uint32_t found = lastBefore(root(start(ancestor)), index(end(ancestor)), kind);
  // Equality is the ancestor itself carrying the mark, which does not count as inside it.
  if (found == kNone || index(found) <= index(start(ancestor))) return kNone;
  return found / 2;
}

bool TreeOrder::contains(uint32_t outer, uint32_t inner) const {
  // Positions can be compared only within one tree.
  if (root(start(outer)) != root(start(inner))) return false;
  const uint32_t at = index(start(inner));
  return index(start(outer)) <= at && at < index(end(outer));
}

}  // namespace vexlor::html
