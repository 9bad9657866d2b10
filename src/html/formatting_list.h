// The list of active formatting elements: the formatting elements that are still open, or
// were closed by something other than their end tag, which reconstruction reopens and the
// adoption agency looks up; markers between them fence off the content of tables' cells,
// captions, templates, applets, objects and marquees.
//
// Every operation takes constant time (but for a rare relabelling of the whole list): the
// entries are a doubly linked list, each carrying an order label; the entries of each tag are
// linked too, so the last one of a tag is known at once; and the entries that are equal for
// Noah's Ark (tag, attributes, depth in markers) are chained from a hash index, so an append
// compares only against those.
#pragma once

#include <cstdint>
#include <vector>

#include "base/keyed_hash.h"
#include "html/id_map.h"
#include "html/tree.h"

namespace vexlor::html {

class FormattingList {
 public:
  // Reads tags and attributes of the elements it is given from `tree`.
  explicit FormattingList(const Tree& tree);

  bool contains(uint32_t node) const { return entryOf_.find(node) != kNoNode; }
  // Appends an element (HTML, with a tag below Tag::kFirstDynamic). Noah's Ark: when three
  // elements with the same tag and attributes already follow the last marker, the earliest
  // of them leaves the list.
  void push(uint32_t node);
  void pushMarker();
  // Removes the entries after the last marker and the marker itself (all, without a marker).
  void clearToLastMarker();
  void remove(uint32_t node);  // nothing when not in the list
  // The last element with the tag after the last marker, or kNoNode.
  uint32_t lastWithTag(uint32_t tag) const {
    // Entries after the last marker are the last of the list and have the current depth.
    const uint32_t e = lastOfTag_[tag];
    if (e == kNoNode || entries_[e].depth != markers_) return kNoNode;
    return entries_[e].node;
  }
  // `clone`, a copy of `node` (same tag and attributes), takes over node's entry; with
  // `after` (an element in the list), the entry also moves to just after that one's.
  void replace(uint32_t node, uint32_t clone, uint32_t after = kNoNode);

  // Positions in the list, to walk it: kNoNode past either end.
  uint32_t lastPosition() const { return last_; }
  uint32_t previous(uint32_t position) const { return entries_[position].prev; }
  uint32_t next(uint32_t position) const { return entries_[position].next; }
  uint32_t nodeAt(uint32_t position) const { return entries_[position].node; }  // kNoNode: marker

 private:
  // An entry: an element, or a marker (node kNoNode).
  struct Entry {
    double label = 0;      // its order in the list: labels grow along the list
    uint64_t arkKey = 0;   // hash of tag, attributes and depth, for Noah's Ark
    uint32_t node = kNoNode;
    uint32_t depth = 0;  // markers before it in the list
    uint32_t prev = kNoNode, next = kNoNode;
    uint32_t tagPrev = kNoNode, tagNext = kNoNode;
    uint32_t arkPrev = kNoNode, arkNext = kNoNode;  // entries with the same ark key
  };

  // Every change goes through these four, which keep the order labels, the per-tag lists and
  // Noah's Ark chains in step with the list.
  // Appends `node` (kNoNode: a marker) with its ark key at the current depth, `arkHead` the
  // first entry of that key's chain (kNoNode: none).
  void append(uint32_t node, uint64_t arkKey, uint32_t arkHead);
  void erase(uint32_t entry);
  void replaceAt(uint32_t entry, uint32_t node);
  void moveAfter(uint32_t entry, uint32_t after, uint32_t node);

  uint32_t newEntry();
  void placeEntry(uint32_t entry, uint32_t after);  // links it in just after `after`
  void unlinkEntry(uint32_t entry);
  void linkTag(uint32_t entry);
  void unlinkTag(uint32_t entry);
  void relabel();
  uint64_t arkKeyOf(uint32_t node, uint32_t depth) const;
  bool sameAttributes(uint32_t a, uint32_t b) const;

  const Tree& tree_;
  const HashKey key_ = processHashKey();  // of the ark keys: a page cannot make them collide
  uint32_t first_ = kNoNode, last_ = kNoNode;
  uint32_t markers_ = 0;
  std::vector<Entry> entries_;
  std::vector<uint32_t> freeEntries_;
  std::vector<uint32_t> lastOfTag_;  // per tag: its last entry in the list
  IdMap<uint64_t> ark_;              // Noah's Ark key to the first entry of its chain
  IdMap<uint32_t> entryOf_;          // the elements in the list to their entries
};

}  // namespace vexlor::html
