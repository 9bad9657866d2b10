// The parser's growable array: values survive growth past the size from which it keeps its
// values in pages of its own, and moves leave the source empty.
#include "base/pod_vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace vexlor::html {
namespace {

TEST(PodVector, KeepsValuesWhileGrowingIntoMappedPages) {
  PodVector<uint32_t> v;
  constexpr uint32_t kCount = 1 << 20;  // 4 MB: well past the mapped size
  for (uint32_t i = 0; i < kCount; ++i) v.push_back(i * 7);
  ASSERT_EQ(v.size(), kCount);
  for (uint32_t i = 0; i < kCount; i += 4099) EXPECT_EQ(v[i], i * 7);
  v.resize(kCount + 3, 9);
  EXPECT_EQ(v.back(), 9u);
  EXPECT_EQ(v[kCount - 1], (kCount - 1) * 7);
  for (int i = 0; i < 3; ++i) v.pop_back();
  EXPECT_EQ(v.back(), (kCount - 1) * 7);

  PodVector<uint32_t> moved(std::move(v));
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(moved.size(), kCount);
  EXPECT_EQ(moved[12345], 12345u * 7);
  v = std::move(moved);
  EXPECT_EQ(v.size(), kCount);
}

TEST(PodVector, PushesACopyOfItsOwnElementWhileGrowing) {
  PodVector<uint16_t> v;
  v.push_back(41);
  for (int i = 0; i < 100000; ++i) v.push_back(v.back());
  EXPECT_EQ(v.size(), 100001u);
  EXPECT_EQ(v.back(), 41);
}

}  // namespace
}  // namespace vexlor::html
