// The parser's growable array: values survive growth past the size from which it keeps its
// values in pages of its own, and moves leave the source empty; an array told to prefault has
// its room resident as soon as it grows into it.
#include "base/pod_vector.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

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

// How many of the whole pages in the array's room past its end are resident.
size_t residentPagesOfRoom(const PodVector<uint32_t>& v, size_t* pages) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto end = reinterpret_cast<uintptr_t>(v.end());
  const uintptr_t first = (end + page - 1) / page * page;
  const uintptr_t last = (end + v.tailRoom() * sizeof(uint32_t)) / page * page;
  *pages = last > first ? (last - first) / page : 0;
  if (*pages == 0) return 0;
  std::vector<unsigned char> resident(*pages);
  if (mincore(reinterpret_cast<void*>(first), last - first, resident.data()) != 0) return 0;
  size_t count = 0;
  for (const unsigned char r : resident) count += r & 1;
  return count;
}

TEST(PodVector, PrefaultingArrayKeepsItsValuesAndHasItsRoomResident) {
  {
    // Kernels before 5.14 refuse the request, and the array then behaves as any other.
    void* probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool supported = madvise(probe, 4096, 23 /* MADV_POPULATE_WRITE */) == 0;
    munmap(probe, 4096);
    if (!supported) GTEST_SKIP() << "the kernel cannot prefault a range";
  }
  // Told while in the allocator's memory, once in pages of its own, and never.
  struct Case {
    uint32_t prefaultFrom;  // values in the array when told; UINT32_MAX: never
    bool roomResident;
  };
  for (const Case c : {Case{0, true}, Case{100000, true}, Case{UINT32_MAX, false}}) {
    SCOPED_TRACE(c.prefaultFrom);
    PodVector<uint32_t> v;
    // 1.6 MB in room for 2 MB: grown in pages of its own (from 256 KB) twice after the second
    // case is told, and still under the 4 MB from which 2 MB pages are asked for.
    constexpr uint32_t kCount = 400000;
    for (uint32_t i = 0; i < kCount; ++i) {
      if (i == c.prefaultFrom) v.prefaultOnGrowth();
      v.push_back(i * 3);
    }
    for (uint32_t i = 0; i < kCount; i += 997) ASSERT_EQ(v[i], i * 3);
    size_t pages = 0;
    const size_t resident = residentPagesOfRoom(v, &pages);
    ASSERT_GT(pages, 16u);  // the last growth left room of its own
    if (c.roomResident) {
      EXPECT_EQ(resident, pages);
    } else {
      EXPECT_LT(resident, pages);
    }
    PodVector<uint32_t> moved(std::move(v));
    EXPECT_EQ(moved[kCount - 1], (kCount - 1) * 3);
  }
}

}  // namespace
}  // namespace vexlor::html
