/*
 * Keeps the active formatting elements in one ordered list whose entries sit in a vector and refer
 * to each other by index, so freed slots can be reused. push hashes an element, walks the chain of
 * entries under that hash, drops the earliest of three equals and appends the new one; erase
 * undoes the links append made. replace hands an entry to a clone and can move it, with the order
 * labels telling which of two entries comes first. The marker count doubles as the current depth,
 * so markers may only leave from the tail.
 */
#include "html/formatting_list.h"

#include <algorithm>
#include <tuple>

namespace vexlor::html {

FormattingList::FormattingList(const Tree& tree)
    : tree_(tree), lastOfTag_(Tag::kFirstDynamic, kNoNode) {}

bool FormattingList::sameAttributes(uint32_t a, uint32_t b) const {
  const uint32_t count = tree_.attributeCount(a);
  if (count != tree_.attributeCount(b)) return false;
  if (count == 0) return true;
  const auto x = tree_.attributes(a);
  const auto y = tree_.attributes(b);
  if (x.size() != y.size()) return false;
  auto key = [this](const Attribute& at) {
    return std::make_tuple(static_cast<int>(at.ns), tree_.text(at.name), tree_.text(at.value));
  };
  // With equal sizes, finding each attribute of one list in the other is enough, provided neither
  // list repeats an attribute. Up to 8 attributes cost at most 64 key comparisons.
  if (x.size() <= 8) {
    for (const Attribute& p : x) {
      bool found = false;
      for (const Attribute& q : y) {
        if (key(p) == key(q)) {
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }
  // Many attributes: compare sorted copies, so the check stays n log n.
  using Key = decltype(key(x[0]));
  std::vector<Key> kx, ky;
  for (const Attribute& p : x) kx.push_back(key(p));
  for (const Attribute& q : y) ky.push_back(key(q));
  std::sort(kx.begin(), kx.end());
  std::sort(ky.begin(), ky.end());
  return kx == ky;
}

uint64_t FormattingList::arkKeyOf(uint32_t node, uint32_t depth) const {
  // Order-free over the attributes: a sum of per-attribute hashes, each under the secret key.
  const Node& n = tree_.node(node);
  uint64_t sum = 0;
  if (tree_.attributeCount(node) != 0) {
    for (const Attribute& a : tree_.attributes(node)) {
      // The name's hash goes into the value's, tying the two together: a=1 b=2 and b=2 a=1 give
      // the same sum, while a=2 b=1 hashes different pairs.
      const uint64_t name = keyedHash(key_, tree_.text(a.name), static_cast<uint64_t>(a.ns));
      sum += keyedHash(key_, tree_.text(a.value), name);
    }
  }
  return sum ^ (static_cast<uint64_t>(n.tag) << 40) ^ depth;
}

// Whole numbers from 0 leave a gap of 1 between neighbours. An entry still being placed is not
// linked yet, so it gets no label here.
void FormattingList::relabel() {
  double label = 0;
  for (uint32_t e = first_; e != kNoNode; e = entries_[e].next) entries_[e].label = label++;
}

uint32_t FormattingList::newEntry() {
  if (freeEntries_.empty()) {
    entries_.emplace_back();
    return static_cast<uint32_t>(entries_.size() - 1);
  }
  const uint32_t e = freeEntries_.back();
  freeEntries_.pop_back();
  return e;
}

void FormattingList::placeEntry(uint32_t e, uint32_t after) {
  const uint32_t next = after == kNoNode ? first_ : entries_[after].next;
  double label;
  if (after == kNoNode) {
    label = next == kNoNode ? 0 : entries_[next].label - 1;
  } else if (next == kNoNode) {
    label = entries_[after].label + 1;
  } else {
    label = (entries_[after].label + entries_[next].label) / 2;
    // Midpoints between 1 and 2 run 1.5, 1.25, 1.125 and so on until a double has no value
    // strictly between the neighbours. Relabelling then puts them 1 apart again, so adding 0.5
    // fits.
    if (!(label > entries_[after].label && label < entries_[next].label)) {
      relabel();
      label = entries_[after].label + 0.5;
    }
  }
  Entry& entry = entries_[e];
  entry.label = label;
  entry.prev = after;
  entry.next = next;
  (after == kNoNode ? first_ : entries_[after].next) = e;
  (next == kNoNode ? last_ : entries_[next].prev) = e;
}

void FormattingList::unlinkEntry(uint32_t e) {
  const Entry& entry = entries_[e];
  (entry.prev == kNoNode ? first_ : entries_[entry.prev].next) = entry.next;
  (entry.next == kNoNode ? last_ : entries_[entry.next].prev) = entry.prev;
}

void FormattingList::linkTag(uint32_t e) {
  // After the last entry of the tag that comes earlier in the list; the walk is empty unless
  // an entry moved back past others of its tag.
  Entry& entry = entries_[e];
  uint32_t& last = lastOfTag_[tree_.node(entry.node).tag];
  uint32_t before = last, following = kNoNode;
  // Needs the label placeEntry has set. With entries of this tag at 0 and 2, one moved to 0.5
  // stops at 0 as its predecessor and has 2 following.
  while (before != kNoNode && entries_[before].label > entry.label) {
    following = before;
    before = entries_[before].tagPrev;
  }
  entry.tagPrev = before;
  entry.tagNext = following;
  if (entry.tagPrev != kNoNode) entries_[entry.tagPrev].tagNext = e;
  if (entry.tagNext != kNoNode) {
    entries_[entry.tagNext].tagPrev = e;
  } else {
    last = e;
  }
}

void FormattingList::unlinkTag(uint32_t e) {
  const Entry& entry = entries_[e];
  if (entry.tagPrev != kNoNode) entries_[entry.tagPrev].tagNext = entry.tagNext;
  if (entry.tagNext != kNoNode) {
    entries_[entry.tagNext].tagPrev = entry.tagPrev;
  } else {
    lastOfTag_[tree_.node(entry.node).tag] = entry.tagPrev;
  }
}

void FormattingList::append(uint32_t node, uint64_t arkKey, uint32_t arkHead) {
  const uint32_t e = newEntry();
  placeEntry(e, last_);
  Entry& entry = entries_[e];
  entry.node = node;
  if (node == kNoNode) {
    ++markers_;
    return;
  }
  entryOf_.set(node, e);
  entry.depth = markers_;
  entry.arkKey = arkKey;
  uint32_t& last = lastOfTag_[tree_.node(node).tag];
  entry.tagPrev = last;
  entry.tagNext = kNoNode;
  if (last != kNoNode) entries_[last].tagNext = e;
  last = e;
  // A new entry goes second in its chain, so the index changes only for a new chain.
  const uint32_t head = arkHead;
  if (head == kNoNode) {
    entry.arkPrev = entry.arkNext = kNoNode;
    ark_.set(arkKey, e);
  } else {
    entry.arkPrev = head;
    entry.arkNext = entries_[head].arkNext;
    if (entry.arkNext != kNoNode) entries_[entry.arkNext].arkPrev = e;
    entries_[head].arkNext = e;
  }
}

void FormattingList::erase(uint32_t e) {
  unlinkEntry(e);
  // The slot stays readable below, as its fields are only overwritten once newEntry hands it out
  // again.
  freeEntries_.push_back(e);
  const Entry& entry = entries_[e];
  if (entry.node == kNoNode) {
    --markers_;
    return;
  }
  entryOf_.erase(entry.node);
  unlinkTag(e);
  // Without a predecessor the entry heads its chain, so the index must pass to the next entry or
  // lose the key.
  if (entry.arkPrev != kNoNode) {
    entries_[entry.arkPrev].arkNext = entry.arkNext;
  } else if (entry.arkNext != kNoNode) {
    ark_.set(entry.arkKey, entry.arkNext);
  } else {
    ark_.erase(entry.arkKey);
  }
  if (entry.arkNext != kNoNode) entries_[entry.arkNext].arkPrev = entry.arkPrev;
}

void FormattingList::replaceAt(uint32_t e, uint32_t node) {
  // A clone has its original's tag and attributes, so it takes over the entry as it is.
  entryOf_.erase(entries_[e].node);
  entries_[e].node = node;
  entryOf_.set(node, e);
}

// The entry is unlinked first so that placeEntry sees its new neighbours; `after` must be another
// entry. Depth and ark chain stay as they are, so the move may not cross a marker.
void FormattingList::moveAfter(uint32_t e, uint32_t after, uint32_t node) {
  unlinkEntry(e);
  unlinkTag(e);
  placeEntry(e, after);
  replaceAt(e, node);
  linkTag(e);
}

void FormattingList::push(uint32_t node) {
  // Noah's Ark: at most three equal elements after the last marker; the earliest goes.
  const uint64_t key = arkKeyOf(node, markers_);
  int equal = 0;
  uint32_t earliest = kNoNode;
  const Node& n = tree_.node(node);
  const uint32_t count = tree_.attributeCount(node);
  uint32_t head = ark_.find(key);
  for (uint32_t e = head; e != kNoNode; e = entries_[e].arkNext) {
    const Entry& entry = entries_[e];
    if (entry.depth != markers_) continue;
    const Node& other = tree_.node(entry.node);
    if (other.tag != n.tag || tree_.attributeCount(entry.node) != count ||
        (count != 0 && !sameAttributes(entry.node, node))) {
      continue;
    }
    ++equal;
    // Chain order is not list order: pushing equal A, B, C chains them A, C, B, so labels decide
    // which is earliest.
    if (earliest == kNoNode || entry.label < entries_[earliest].label) earliest = e;
  }
  if (equal >= 3) {
    // Step past the head before it is erased; append would otherwise link to a freed slot, the
    // very one newEntry hands out next.
    if (earliest == head) head = entries_[head].arkNext;
    erase(earliest);
  }
  append(node, key, head);
}

void FormattingList::pushMarker() { append(kNoNode, 0, kNoNode); }

void FormattingList::clearToLastMarker() {
  while (last_ != kNoNode) {
    const bool marker = entries_[last_].node == kNoNode;
    erase(last_);
    if (marker) return;
  }
}

void FormattingList::remove(uint32_t node) {
  if (const uint32_t e = entryOf_.find(node); e != kNoNode) erase(e);
}

void FormattingList::replace(uint32_t node, uint32_t clone, uint32_t after) {
  // `node` must be in the list, since its entry is used without a check.
  const uint32_t e = entryOf_.find(node);
  if (after == kNoNode) {
    replaceAt(e, clone);
  } else {
    moveAfter(e, entryOf_.find(after), clone);
  }
}

}  // namespace vexlor::html
