// A set of attribute names that answers whether a name is in it in constant time: the
// tokenizer's check for a repeated name in a tag with many attributes, and the merge of a later
// html or body start tag's attributes into the element, which keeps only names it lacks.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/keyed_hash.h"
#include "html/tree.h"

namespace vexlor::html {

class AttributeNameSet {
 public:
  // Under the process's secret key (as it was when the set was made), so a page cannot pick
  // names that share a slot.
  uint32_t hash(std::string_view name, AttrNamespace ns = AttrNamespace::kNone) const {
    return static_cast<uint32_t>(keyedHash(key_, name, static_cast<uint64_t>(ns)));
  }

  size_t size() const { return used_; }
  // Forgets every name; the next add makes a table sized for what it then holds, so a set that
  // once held many names costs nothing extra for the small ones after.
  void clear() {
    slots_.clear();
    used_ = 0;
  }
  // `nameHash` is hash(name, ns); names are read through `tree`.
  bool contains(const Tree& tree, std::string_view name, AttrNamespace ns, uint32_t nameHash) const;
  // Adds a name that is not in the set.
  void add(Str name, AttrNamespace ns, uint32_t nameHash);

 private:
  // The hash is kept so that probing and growing read no name.
  struct Slot {
    Str name;
    uint32_t hash = 0;
    AttrNamespace ns = AttrNamespace::kNone;
    bool used = false;
  };
  static void place(std::vector<Slot>& slots, const Slot& slot);

  HashKey key_ = processHashKey();
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace vexlor::html
