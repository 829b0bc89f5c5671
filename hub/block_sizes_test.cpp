#include "hub/block_sizes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>

namespace hubwire {
namespace {

const void* Address(uint64_t k) { return reinterpret_cast<const void*>(uintptr_t{0x10000} + 16 * k); }

// Random adds, re-adds and removes over a small pool of addresses (so runs
// collide, wrap around the table's end and are shifted back by removals),
// checked against a map after every step for the touched address and, now
// and then, for the whole pool.
TEST(HubBlockSizes, AgreesWithAMapThroughGrowthCollisionsAndRemovals) {
  BlockSizes table;
  std::unordered_map<const void*, size_t> model;
  std::mt19937_64 rng(20261213);
  constexpr uint64_t kPool = 700;
  for (int step = 0; step < 200000; ++step) {
    const void* p = Address(rng() % kPool);
    const uint64_t op = rng() % 10;
    if (op < 5) {
      const size_t size = rng() % 5000;
      ASSERT_TRUE(table.Add(p, size));
      model[p] = size;
    } else {
      table.Remove(p);
      model.erase(p);
    }
    auto it = model.find(p);
    ASSERT_EQ(table.Size(p), it == model.end() ? 0 : it->second) << "step " << step;
    if (step % 5000 == 0) {
      for (uint64_t k = 0; k < kPool; ++k) {
        auto m = model.find(Address(k));
        ASSERT_EQ(table.Size(Address(k)), m == model.end() ? 0 : m->second) << "step " << step << " k " << k;
      }
    }
    ASSERT_EQ(table.count(), model.size());
  }
}

TEST(HubBlockSizes, UnknownAndNullPointersHaveNoSize) {
  BlockSizes table;
  EXPECT_EQ(table.Size(nullptr), 0u);
  EXPECT_EQ(table.Size(Address(1)), 0u);  // nothing recorded yet
  table.Remove(Address(1));
  ASSERT_TRUE(table.Add(Address(1), 7));
  EXPECT_EQ(table.Size(Address(2)), 0u);
  EXPECT_EQ(table.Size(Address(1)), 7u);
  table.Remove(nullptr);
  EXPECT_EQ(table.count(), 1u);
}

}  // namespace
}  // namespace hubwire
