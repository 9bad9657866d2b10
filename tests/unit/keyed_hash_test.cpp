#include "base/keyed_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace vexlor {
namespace {

// The reference outputs of SipHash-2-4 under the key 00 01 .. 0f for the messages 00 01 .. of
// each length below.
TEST(KeyedHashTest, SipHashMatchesTheReferenceOutputs) {
  const HashKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
  struct Case {
    size_t length;
    uint64_t expected;
  };
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31ull},  {1, 0x74f839c593dc67fdull},  {7, 0xab0200f58b01d137ull},
      {8, 0x93f5f5799a932462ull},  {15, 0xa129ca6149be45e5ull}, {16, 0x3f2acc7f57c29bdbull},
      {63, 0x958a324ceb064572ull},
  };
  std::string message;
  for (int i = 0; i < 63; ++i) message += static_cast<char>(i);
  for (const Case& c : cases) {
    EXPECT_EQ(sipHash24(key, std::string_view(message).substr(0, c.length)), c.expected)
        << c.length << " bytes";
  }
}

// Each process draws its own key; a fixed key or a source that never changes would let a page
// be made in advance whose names share a slot.
TEST(KeyedHashTest, KeysAreDrawnAtRandomAndChangeTheHash) {
  std::set<std::pair<uint64_t, uint64_t>> keys;
  for (int i = 0; i < 8; ++i) {
    const HashKey key = drawHashKey();
    keys.insert({key.k0, key.k1});
  }
  EXPECT_EQ(keys.size(), 8u);
  const HashKey a = drawHashKey(), b = drawHashKey();
  EXPECT_NE(keyedHash(a, "href"), keyedHash(b, "href"));
  EXPECT_NE(keyedHash(a, "href", 1), keyedHash(a, "href", 2));
  EXPECT_EQ(hashMultiplier(a) & 1, 1u);
}

}  // namespace
}  // namespace vexlor
