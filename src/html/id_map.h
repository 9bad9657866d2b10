// A map from keys (32-bit node ids, 64-bit hashes) to 32-bit values for the tree builder's
// bookkeeping of the few things live at a time: the open elements' positions, the formatting
// list's entries and its Noah's Ark chains. Its memory follows the number of keys held, not the
// page. Open addressing with linear probing; keys are spread by a multiplicative hash whose odd
// multiplier comes from the process's secret hash key, so neither ids a multiple of the table's
// size apart nor ids a page picked to share a home pile up; erasing shifts the rest of a probe
// run back, so no tombstones build up however many keys come and go.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "base/keyed_hash.h"

namespace vexlor::html {

template <typename Key>
class IdMap {
 public:
  static constexpr uint32_t kAbsent = UINT32_MAX;  // also the one value that cannot be stored

  IdMap() : multiplier_(hashMultiplier(processHashKey())) {}

  uint32_t find(Key key) const {
    if (used_ == 0) return kAbsent;
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      if (slots_[i].value == kAbsent || slots_[i].key == key) return slots_[i].value;
    }
  }
  // Adds or overwrites.
  void set(Key key, uint32_t value) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      if (slots_[i].value == kAbsent) {
        slots_[i] = {key, value};
        ++used_;
        return;
      }
      if (slots_[i].key == key) {
        slots_[i].value = value;
        return;
      }
    }
  }
  // Nothing when the key is absent.
  void erase(Key key) {
    if (used_ == 0) return;
    size_t i = home(key);
    while (slots_[i].key != key || slots_[i].value == kAbsent) {
      if (slots_[i].value == kAbsent) return;
      i = (i + 1) & mask_;
    }
    // Backward shift: later slots of the probe run move up so no search stops early.
    for (size_t j = (i + 1) & mask_; slots_[j].value != kAbsent; j = (j + 1) & mask_) {
      const size_t h = home(slots_[j].key);
      // Slot j may move to i when its home is not within (i, j] cyclically.
      const bool stays = i <= j ? (h > i && h <= j) : (h > i || h <= j);
      if (!stays) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i].value = kAbsent;
    --used_;
  }
  size_t size() const { return used_; }

 private:
  struct Slot {
    Key key;
    uint32_t value;  // kAbsent: an empty slot
  };

  size_t home(Key key) const {
    return static_cast<size_t>((static_cast<uint64_t>(key) * multiplier_) >> shift_);
  }
  [[gnu::noinline]] void grow() {
    std::vector<Slot> old = std::move(slots_);
    const size_t size = std::max<size_t>(64, 2 * old.size());
    slots_.assign(size, Slot{0, kAbsent});
    mask_ = size - 1;
    shift_ = 64 - std::countr_zero(size);
    used_ = 0;
    for (const Slot& o : old) {
      if (o.value != kAbsent) set(o.key, o.value);
    }
  }

  uint64_t multiplier_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  int shift_ = 64;
  size_t used_ = 0;
};

}  // namespace vexlor::html
