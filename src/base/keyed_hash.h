// Hashes for the tables whose keys a page chooses: attribute and element names, the formatting
// list's keys, the node ids of open elements. Each process draws a secret key from the kernel's
// random source, so no page can be built in advance whose keys pile up in one part of a table
// and turn each lookup into a walk over all of them.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexlor {

struct HashKey {
  uint64_t k0 = 0, k1 = 0;
};

// SipHash-2-4 of `data` under `key` (k0 holds the key's first eight bytes, little-endian).
uint64_t sipHash24(const HashKey& key, std::string_view data);

// The key of this process, drawn on first use.
const HashKey& processHashKey();
// Replaces the process key: for tools that must count the same work on every run. Tables built
// before keep the key they were made with.
void setProcessHashKey(const HashKey& key);
// A fresh key from the kernel's random source (or, where that fails, from the clock, the process
// id and where the program was loaded).
HashKey drawHashKey();

// An odd multiplier derived from a key, for multiplicative hashing of integers.
inline uint64_t hashMultiplier(const HashKey& key) { return sipHash24(key, "multiplier") | 1; }

// sipHash24 under `key` with `tweak` folded into it: a hash of (tweak, data).
inline uint64_t keyedHash(const HashKey& key, std::string_view data, uint64_t tweak = 0) {
  return sipHash24(HashKey{key.k0 ^ tweak, key.k1}, data);
}

}  // namespace vexlor
