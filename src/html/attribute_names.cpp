/*
 * Open addressing with linear probing: a search starts at the slot given by the hash's low bits
 * and walks on to a match or the first unused slot, so add has to grow the table before it places
 * a name.
 */
#include "html/attribute_names.h"

#include <algorithm>
#include <bit>

namespace vexlor::html {

bool AttributeNameSet::contains(const Tree& tree, std::string_view name, AttrNamespace ns,
                                uint32_t nameHash) const {
  if (slots_.empty()) return false;
  const size_t mask = slots_.size() - 1;
  for (size_t s = nameHash & mask;; s = (s + 1) & mask) {
    const Slot& slot = slots_[s];
    if (!slot.used) return false;
    if (slot.hash == nameHash && slot.ns == ns && tree.text(slot.name) == name) return true;
  }
}

void AttributeNameSet::place(std::vector<Slot>& slots, const Slot& slot) {
  const size_t mask = slots.size() - 1;
  size_t s = slot.hash & mask;
  while (slots[s].used) s = (s + 1) & mask;
  slots[s] = slot;
}

void AttributeNameSet::add(Str name, AttrNamespace ns, uint32_t nameHash) {
  // At most half full, so probe runs stay short and a free slot always ends them.
  if (slots_.size() < 2 * (used_ + 1)) {
    // The mask needs a power of two. The first name gets 32 slots; the 17th finds 32 < 34 and gets
    // bit_ceil(68) = 128.
    std::vector<Slot> grown(std::max<size_t>(32, std::bit_ceil(4 * (used_ + 1))));
    for (const Slot& slot : slots_) {
      if (slot.used) place(grown, slot);
    }
    slots_ = std::move(grown);
  }
  place(slots_, Slot{name, nameHash, ns, true});
  ++used_;
}

}  // namespace vexlor::html
