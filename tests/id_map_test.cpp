// The tree builder's small hash map against std::unordered_map, on key sets shaped to make
// probe runs long and wrap past the table's end: ids a power of two apart, ids packed in one
// block, and random 64-bit keys; each run adds, overwrites and erases (present and absent keys)
// until the map has grown and shrunk several times, and every key ever used is looked up after
// each step of a short run and at the end of a long one.
#include "html/id_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace vexlor::html {
namespace {

struct Shape {
  const char* name;
  std::vector<uint64_t> (*keys)(std::mt19937_64&);
};

std::vector<uint64_t> strided(std::mt19937_64&) {
  std::vector<uint64_t> keys;
  for (uint64_t i = 0; i < 3000; ++i) keys.push_back(i << 12);
  return keys;
}

std::vector<uint64_t> packed(std::mt19937_64&) {
  std::vector<uint64_t> keys;
  for (uint64_t i = 0; i < 3000; ++i) keys.push_back(1'000'000 + i);
  return keys;
}

std::vector<uint64_t> random(std::mt19937_64& rng) {
  std::vector<uint64_t> keys;
  for (int i = 0; i < 3000; ++i) keys.push_back(rng());
  return keys;
}

void expectSame(const IdMap& map, const std::unordered_map<uint64_t, uint32_t>& model,
                const std::vector<uint64_t>& keys, const char* shape, int step) {
  ASSERT_EQ(map.size(), model.size()) << shape << " step " << step;
  for (const uint64_t key : keys) {
    const auto it = model.find(key);
    ASSERT_EQ(map.find(key), it == model.end() ? IdMap::kAbsent : it->second)
        << shape << " step " << step << " key " << key;
  }
}

TEST(IdMapTest, AgreesWithAHashMapThroughGrowthAndErasure) {
  for (const Shape& shape : {Shape{"strided", strided}, Shape{"packed", packed},
                             Shape{"random", random}}) {
    std::mt19937_64 rng(7);
    const std::vector<uint64_t> keys = shape.keys(rng);
    IdMap map;
    std::unordered_map<uint64_t, uint32_t> model;
    EXPECT_EQ(map.find(keys[0]), IdMap::kAbsent);
    map.erase(keys[0]);  // erasing from an empty map does nothing
    for (int step = 0; step < 60'000; ++step) {
      // Fill for a while, then drain, then fill again: the map grows and empties repeatedly.
      const bool filling = (step / 4000) % 2 == 0;
      const uint64_t key = keys[rng() % (step < 300 ? 40 : keys.size())];
      if (rng() % 100 < (filling ? 70u : 25u)) {
        const uint32_t value = static_cast<uint32_t>(rng() % 1'000'000);
        map.set(key, value);
        model[key] = value;
      } else {
        map.erase(key);
        model.erase(key);
      }
      if (step < 300) expectSame(map, model, keys, shape.name, step);
      if (step % 4000 == 3999) expectSame(map, model, keys, shape.name, step);
    }
  }
}

}  // namespace
}  // namespace vexlor::html
