// The tree builder's small hash map, with node ids and with 64-bit hashes as keys, against
// std::unordered_map, on key sets shaped to make probe runs long and wrap past the table's end:
// ids a power of two apart, ids packed in one block, and random keys; each run adds, overwrites
// and erases (present and absent keys) while the map fills and drains several times, and every
// key ever used is looked up after each early step and at the end of each phase.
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

template <typename Key>
void expectSame(const IdMap<Key>& map, const std::unordered_map<Key, uint32_t>& model,
                const std::vector<uint64_t>& keys, const char* shape, int step) {
  ASSERT_EQ(map.size(), model.size()) << shape << " step " << step;
  for (const uint64_t wide : keys) {
    const Key key = static_cast<Key>(wide);
    const auto it = model.find(key);
    ASSERT_EQ(map.find(key), it == model.end() ? IdMap<Key>::kAbsent : it->second)
        << shape << " step " << step << " key " << key;
  }
}

template <typename Key>
void agreesOn(const Shape& shape) {
  std::mt19937_64 rng(7);
  const std::vector<uint64_t> keys = shape.keys(rng);
  IdMap<Key> map;
  std::unordered_map<Key, uint32_t> model;
  EXPECT_EQ(map.find(static_cast<Key>(keys[0])), IdMap<Key>::kAbsent);
  map.erase(static_cast<Key>(keys[0]));  // erasing from an empty map does nothing
  for (int step = 0; step < 60'000; ++step) {
    // Fill for a while, then drain, then fill again: the map grows and empties repeatedly.
    const bool filling = (step / 4000) % 2 == 0;
    const Key key = static_cast<Key>(keys[rng() % (step < 300 ? 40 : keys.size())]);
    if (rng() % 100 < (filling ? 70u : 25u)) {
      const uint32_t value = static_cast<uint32_t>(rng() % 1'000'000);
      map.set(key, value);
      model[key] = value;
    } else {
      map.erase(key);
      model.erase(key);
    }
    if (step < 300 || step % 4000 == 3999) {
      ASSERT_NO_FATAL_FAILURE(expectSame(map, model, keys, shape.name, step));
    }
  }
}

TEST(IdMapTest, AgreesWithAHashMapThroughGrowthAndErasure) {
  for (const Shape& shape : {Shape{"strided", strided}, Shape{"packed", packed},
                             Shape{"random", random}}) {
    agreesOn<uint32_t>(shape);
    agreesOn<uint64_t>(shape);
  }
}

}  // namespace
}  // namespace vexlor::html
