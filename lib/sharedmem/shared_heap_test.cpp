// The shared heap over an in-process buffer: the byte layout, the fit and
// merge rules, handle validation, recovery, and a long run beside the
// reference model.
#include "lib/sharedmem/shared_heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "testing/lib/shared_heap_model.h"

namespace qv::shm {
namespace {

class Region {
 public:
  Region() : words_(kRegionSize / 4 + 1, 0xA5A5A5A5u), heap_(words_.data()) { heap_.Initialise(); }
  Heap& heap() { return heap_; }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words_.data()); }
  // A little-endian word read straight from the bytes, not through the heap.
  uint32_t Word(uint32_t offset) {
    const uint8_t* p = bytes() + offset;
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
  }
  void SetWord(uint32_t offset, uint32_t value) { std::memcpy(bytes() + offset, &value, 4); }
  std::vector<BlockInfo> List(bool used) {
    std::vector<BlockInfo> out;
    EXPECT_TRUE(heap_.ReadList(used, &out));
    return out;
  }
  void ExpectSound() {
    std::string why;
    EXPECT_TRUE(heap_.Check(&why)) << why;
  }

 private:
  std::vector<uint32_t> words_;
  Heap heap_;
};

struct RawWord {
  uint32_t offset, value;
  const char* what;
};
void ExpectWords(Region& r, std::initializer_list<RawWord> words) {
  for (const RawWord& w : words) EXPECT_EQ(r.Word(w.offset), w.value) << w.what << " at " << w.offset;
}

// Every offset of the layout, read from raw bytes.
TEST(SharedHeapLayout, FreshRegionBytes) {
  Region r;
  for (uint32_t slot = 0; slot < 5120; ++slot) {
    ASSERT_EQ(r.Word(4 + 4 * slot), slot < 4 ? 1u : 0u) << slot;
  }
  for (uint32_t offset = 122884; offset < 122964; offset += 4) EXPECT_EQ(r.Word(offset), 0u) << "reserved";
  // Sentinels: prev at +0, next at +4. The pool is not touched.
  ExpectWords(r, {{0, 122964, "top"},
                  {20484 + 0, 0, "free head prev"},   {20484 + 4, 20504, "free head next"},
                  {20504 + 0, 20484, "free tail prev"}, {20504 + 4, 0, "free tail next"},
                  {20524 + 0, 0, "used head prev"},   {20524 + 4, 20544, "used head next"},
                  {20544 + 0, 20524, "used tail prev"}, {20544 + 4, 0, "used tail next"},
                  {122964, 0xA5A5A5A5u, "pool"}});

  struct {
    uint32_t constant, offset;
  } pinned[] = {{kTopOffset, 0},        {kSlotTableOffset, 4},     {kSlotCount, 5120},
                {kDescriptorTableOffset, 20484}, {kDescriptorSize, 20}, {kReservedOffset, 122884},
                {kReservedSize, 80},    {kPoolOffset, 122964},     {kPoolSize, 5242880},
                {kRegionSize, 5365844}, {kCarveLimit, 0x500000},   {kPageSize, 1024},
                {kPrevField, 0},        {kNextField, 4},           {kDataField, 8},
                {kPagesField, 12},      {kIdField, 16}};
  for (const auto& p : pinned) EXPECT_EQ(p.constant, p.offset);
}

TEST(SharedHeapLayout, BlockDescriptorBytes) {
  Region r;
  Heap& h = r.heap();
  // The first block takes descriptor 4: handle 20484 + 4 * 20.
  ASSERT_EQ(h.Alloc(1, 77), 20564u);
  ExpectWords(r, {{4 + 4 * 4, 1, "slot word 4"},
                  {20564 + 0, 20524, "prev: used head"}, {20564 + 4, 20544, "next: used tail"},
                  {20564 + 8, 122964, "data"}, {20564 + 12, 1, "pages"}, {20564 + 16, 77, "id"},
                  {20524 + 4, 20564, "used head next"}, {20544 + 0, 20564, "used tail prev"},
                  {0, 122964 + 1024, "top"}});

  ASSERT_EQ(h.Alloc(1025, 0x12345678), 20584u);
  ExpectWords(r, {{20584 + 0, 20564, "prev"}, {20584 + 4, 20544, "next"}, {20584 + 8, 123988, "data"},
                  {20584 + 12, 2, "pages"}, {20584 + 16, 0x12345678, "id"},
                  {20564 + 4, 20584, "first block next"}, {0, 123988 + 2048, "top"}});

  // Freed: id -1, moved to the free list (before its tail).
  ASSERT_TRUE(h.Free(20564));
  ExpectWords(r, {{20564 + 16, 0xFFFFFFFFu, "id"},
                  {20484 + 4, 20564, "free head next"}, {20564 + 0, 20484, "prev"},
                  {20564 + 4, 20504, "next"}, {20504 + 0, 20564, "free tail prev"},
                  {20524 + 4, 20584, "used head next"}, {20584 + 0, 20524, "second block prev"}});
  r.ExpectSound();
}

TEST(SharedHeap, RequestsRoundToWholePages) {
  struct Case {
    uint64_t bytes;
    uint32_t pages;  // 0: refused
  } cases[] = {
      {1, 1}, {1024, 1}, {1025, 2}, {2048, 2}, {2049, 3}, {0, 0},
      {4999 * 1024, 4999},      // the most the top can give
      {4999 * 1024 + 1, 0},
      {kPoolSize, 0},
      {0xFFFFFFFFull, 0},       // 4194304 pages: must not wrap to 0
      {0xFFFFFC01ull, 0},       // one byte past the last whole page below 4 GiB
      {0x100000000ull, 0},
  };
  for (const Case& c : cases) {
    Region r;
    uint32_t handle = r.heap().Alloc(c.bytes, 5);
    if (c.pages == 0) {
      EXPECT_EQ(handle, 0u) << c.bytes;
      EXPECT_EQ(r.heap().Top(), kPoolOffset) << c.bytes;
      continue;
    }
    ASSERT_NE(handle, 0u) << c.bytes;
    EXPECT_EQ(r.heap().Top() - kPoolOffset, c.pages * kPageSize) << c.bytes;
    EXPECT_EQ(r.heap().DataOffset(handle), kPoolOffset);
  }
}

// Builds free blocks of the given sizes (in this free-list order), each
// followed by a 1-page block in use, then optionally fills the top so that
// nothing more can be carved.
struct FitFixture {
  Region r;
  std::vector<uint32_t> data;  // data offset of each free block
  explicit FitFixture(std::vector<uint32_t> free_pages, bool top_full) {
    Heap& h = r.heap();
    std::vector<uint32_t> handles;
    for (uint32_t pages : free_pages) {
      handles.push_back(h.Alloc(pages * kPageSize, 1));
      data.push_back(h.DataOffset(handles.back()));
      h.Alloc(1, 2);
    }
    for (uint32_t handle : handles) h.Free(handle);
    if (top_full) {
      uint32_t room = (kCarveLimit - 1 - h.Top()) / kPageSize;
      if (room > 0) {
        EXPECT_NE(h.Alloc(uint64_t{room} * kPageSize, 3), 0u);
      }
      EXPECT_GE(h.Top() + kPageSize, kCarveLimit);
    }
  }
};

TEST(SharedHeap, FitRules) {
  constexpr int kCarve = -1, kNone = -2;
  struct Case {
    const char* what;
    std::vector<uint32_t> free_pages;
    bool top_full;
    uint32_t request;  // pages
    int taken;         // index into free_pages, kCarve or kNone
    uint32_t pages;    // size of the block handed out
  } cases[] = {
      {"within 2n: whole", {3}, false, 2, 0, 3},
      {"exactly 2n: whole", {4}, false, 2, 0, 4},
      {"within 4n: near, taken whole", {5}, false, 2, 0, 5},
      {"whole fit ends the walk over a near fit", {5, 3}, false, 2, 1, 3},
      {"the last near fit wins", {6, 7, 1}, false, 2, 1, 7},
      {"too small is skipped", {1}, false, 2, kCarve, 2},
      {"split fit while the top has room: carve", {10}, false, 2, kCarve, 2},
      {"large fit while the top has room: carve", {40}, false, 2, kCarve, 2},
      {"no room at the top: split", {10}, true, 2, 0, 2},
      {"the last split fit wins", {10, 12}, true, 2, 1, 2},
      {"the first large fit wins", {20, 30}, true, 2, 0, 2},
      {"a split fit beats a large one", {20, 10}, true, 2, 1, 2},
      {"nothing fits", {1, 1}, true, 2, kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FitFixture f(c.free_pages, c.top_full);
    Heap& h = f.r.heap();
    uint32_t top = h.Top();
    uint32_t handle = h.Alloc(uint64_t{c.request} * kPageSize, 9);
    if (c.taken == kNone) {
      EXPECT_EQ(handle, 0u);
      continue;
    }
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(h.DataOffset(handle), c.taken == kCarve ? top : f.data[c.taken]);
    std::vector<BlockInfo> used = f.r.List(true);
    EXPECT_EQ(used.back().handle, handle);
    EXPECT_EQ(used.back().pages, c.pages);
    if (c.taken >= 0 && c.pages < c.free_pages[c.taken]) {
      // The rest of a split block is the newest free block.
      BlockInfo rest = f.r.List(false).back();
      EXPECT_EQ(rest.data, f.data[c.taken] + c.pages * kPageSize);
      EXPECT_EQ(rest.pages, c.free_pages[c.taken] - c.pages);
    }
    f.r.ExpectSound();
  }
}

TEST(SharedHeap, FreedBlockIsReusedForTheSameSize) {
  Region r;
  Heap& h = r.heap();
  uint32_t a = h.Alloc(3000, 1);
  h.Alloc(10, 2);
  ASSERT_TRUE(h.Free(a));
  uint32_t top = h.Top();
  uint32_t again = h.Alloc(3000, 3);
  EXPECT_EQ(again, a);
  EXPECT_EQ(h.Top(), top);
  r.ExpectSound();
}

TEST(SharedHeap, MergingAndTheTop) {
  struct Case {
    const char* what;
    std::vector<uint32_t> pages;  // blocks carved in this order
    std::vector<int> frees;       // indices, in this order
    uint32_t top_blocks;          // blocks still below top afterwards
    std::vector<std::pair<int, uint32_t>> free_blocks;  // (first block, pages)
  } cases[] = {
      {"top block with a free neighbour returns both to the top", {2, 3}, {0, 1}, 0, {}},
      {"top block without a free neighbour stays listed", {2, 3}, {1}, 2, {{1, 3}}},
      {"left, right, middle become one block", {1, 2, 3, 1}, {0, 2, 1}, 4, {{0, 6}}},
      {"left, right, middle at the top return to the top", {1, 2, 3}, {0, 2, 1}, 0, {}},
      // The first neighbour in free-list order is joined first; once the
      // joined block reaches the top, the other neighbour stays listed.
      {"right, left, middle at the top: left stays free", {1, 2, 3}, {2, 0, 1}, 1, {{0, 1}}},
      {"a free neighbour below stays when the top comes back", {1, 1, 1, 1}, {0, 3, 2}, 2, {{0, 1}}},
      {"double free changes nothing", {1, 1}, {0, 0}, 2, {{0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Region r;
    Heap& h = r.heap();
    std::vector<uint32_t> handles, data;
    for (uint32_t p : c.pages) {
      handles.push_back(h.Alloc(p * kPageSize, 1));
      data.push_back(h.DataOffset(handles.back()));
    }
    for (int i : c.frees) h.Free(handles[i]);
    uint32_t expected_top = kPoolOffset;
    for (uint32_t i = 0; i < c.top_blocks; ++i) expected_top += c.pages[i] * kPageSize;
    EXPECT_EQ(h.Top(), expected_top);
    std::vector<BlockInfo> free_list = r.List(false);
    ASSERT_EQ(free_list.size(), c.free_blocks.size());
    for (size_t i = 0; i < free_list.size(); ++i) {
      EXPECT_EQ(free_list[i].data, data[c.free_blocks[i].first]);
      EXPECT_EQ(free_list[i].pages, c.free_blocks[i].second);
    }
    r.ExpectSound();
  }
}

TEST(SharedHeap, FindById) {
  Region r;
  Heap& h = r.heap();
  uint32_t zero = h.Alloc(1, 0);
  uint32_t first = h.Alloc(1, 42);
  uint32_t second = h.Alloc(1, 42);
  uint32_t negative = h.Alloc(1, 0x80000001u);
  ASSERT_NE(zero, 0u);
  ASSERT_NE(negative, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_EQ(h.FindById(0), 0u);  // even though a block has id 0
  EXPECT_EQ(h.FindById(42), first);  // allocation order
  EXPECT_EQ(h.FindById(0x80000001u), 0u);
  EXPECT_EQ(h.FindById(43), 0u);
  h.Free(first);
  EXPECT_EQ(h.FindById(42), second);
}

TEST(SharedHeap, InvalidHandlesAreRefusedAndChangeNothing) {
  Region r;
  Heap& h = r.heap();
  uint32_t live = h.Alloc(5000, 7);
  uint32_t freed = h.Alloc(1, 8);
  h.Alloc(1, 9);
  uint32_t negative = h.Alloc(1, 0x80000000u);
  h.Alloc(1, 10);
  h.Free(freed);
  struct Case {
    const char* what;
    uint32_t handle;
  } cases[] = {
      {"null", 0},
      {"free head", 20484},
      {"free tail", 20504},
      {"used head", 20524},
      {"used tail", 20544},
      {"inside a descriptor", 20585},
      {"not a multiple of 20", 20485},
      {"unused descriptor", DescriptorOffset(100)},
      {"first index past the table", 122884},
      {"pool start", 122964},
      {"all ones", 0xFFFFFFFFu},
      {"freed block", freed},
  };
  std::vector<BlockInfo> free_before = r.List(false), used_before = r.List(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(h.IsValid(c.handle));
    EXPECT_EQ(h.DataOffset(c.handle), 0u);
    EXPECT_EQ(h.IdOf(c.handle), 0u);
    EXPECT_FALSE(h.Free(c.handle));
    EXPECT_EQ(r.List(false), free_before);
    EXPECT_EQ(r.List(true), used_before);
  }
  EXPECT_TRUE(h.IsValid(live));
  EXPECT_EQ(h.IdOf(live), 7u);
  // A negative id other than -1 makes a block that is no valid handle (as
  // described) but can still be freed.
  EXPECT_FALSE(h.IsValid(negative));
  EXPECT_TRUE(h.Free(negative));
  // Id -1 would make a block free and in use at once.
  EXPECT_EQ(h.Alloc(1, 0xFFFFFFFFu), 0u);
  r.ExpectSound();
}

TEST(SharedHeap, GetPtrBoundsComeFromTheDescriptor) {
  Region r;
  Heap& h = r.heap();
  uint32_t handle = h.Alloc(1, 3);
  struct Case {
    uint32_t data, pages;
    bool inside;
  } cases[] = {
      {kPoolOffset, 1, true},
      {kRegionSize - kPageSize, 1, true},
      {kRegionSize - kPageSize, 2, false},
      {kPoolOffset - 4, 1, false},  // metadata
      {kPoolOffset, 0x00400000u, false},
      {kPoolOffset, 0, false},
  };
  for (const Case& c : cases) {
    r.SetWord(handle + kDataField, c.data);
    r.SetWord(handle + kPagesField, c.pages);
    EXPECT_EQ(h.DataOffset(handle), c.inside ? c.data : 0u) << c.data << " " << c.pages;
  }
}

TEST(SharedHeap, PoolExhaustion) {
  Region r;
  Heap& h = r.heap();
  std::vector<uint32_t> handles;
  while (uint32_t handle = h.Alloc(1, 1)) handles.push_back(handle);
  // 0x500000 bounds carving, so 4999 pages, fewer than the 5116 descriptors.
  EXPECT_EQ(handles.size(), 4999u);
  for (uint32_t handle : handles) h.Free(handle);
  EXPECT_EQ(h.Top(), kPoolOffset);
  EXPECT_TRUE(r.List(false).empty());
  r.ExpectSound();
}

// A process killed inside an operation: the hook throws at the given point.
struct Killed {};
HookPoint g_kill_at;
void KillAt(HookPoint point) {
  if (point == g_kill_at) throw Killed{};
}

TEST(SharedHeapRecovery, KilledInsideAnOperation) {
  struct Case {
    const char* what;
    HookPoint point;
    bool free_step;
  } cases[] = {
      {"take: off the free list, not on the used list", HookPoint::kTakeUnlinked, false},
      {"carve: top raised, not listed", HookPoint::kCarved, false},
      {"split: rest listed, block not shrunk", HookPoint::kSplit, false},
      {"free: off the used list", HookPoint::kFreeUnlinked, true},
      {"merge: neighbours unlinked", HookPoint::kMergeUnlinked, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Region r;
    Heap& h = r.heap();
    // Free blocks of 2 and 40 pages between blocks in use; the middle one
    // of three is the one freed next to a free neighbour.
    uint32_t a = h.Alloc(2 * kPageSize, 1);
    uint32_t b = h.Alloc(kPageSize, 2);
    uint32_t big = h.Alloc(40 * kPageSize, 3);
    uint32_t d = h.Alloc(kPageSize, 4);
    h.Free(a);
    h.Free(big);
    if (c.point == HookPoint::kSplit) {
      h.Alloc(uint64_t{(kCarveLimit - 1 - h.Top()) / kPageSize} * kPageSize, 5);
    }
    std::vector<BlockInfo> used = r.List(true);
    g_kill_at = c.point;
    SetHookForTesting(&KillAt);
    bool killed = false;
    try {
      if (c.free_step) {
        h.Free(b);
      } else {
        // 2 pages fit the free 2-page block whole; 6 pages make the 40-page
        // block a split candidate, so they are carved, or split without room.
        h.Alloc(c.point == HookPoint::kTakeUnlinked ? 2 * kPageSize : 6 * kPageSize, 6);
      }
    } catch (const Killed&) {
      killed = true;
    }
    SetHookForTesting(nullptr);
    ASSERT_TRUE(killed);
    RecoveryReport report = h.Recover();
    EXPECT_FALSE(report.consistent);
    r.ExpectSound();
    if (c.free_step) std::erase_if(used, [&](const BlockInfo& x) { return x.handle == b; });
    EXPECT_EQ(r.List(true), used);
    EXPECT_EQ(h.IdOf(d), 4u);
    // And the heap works on.
    EXPECT_NE(h.Alloc(3 * kPageSize, 7), 0u);
    r.ExpectSound();
  }
}

TEST(SharedHeapRecovery, BrokenListsNeitherHangNorWriteOutside) {
  struct Case {
    const char* what;
    uint32_t offset_in_block;  // field of the first free block, or ~0 for top
    uint32_t value;
  } cases[] = {
      {"free list loops back", kNextField, DescriptorOffset(4)},
      {"free list points into the pool", kNextField, kPoolOffset + 8},
      {"free list points inside a descriptor", kNextField, DescriptorOffset(7) + 2},
      {"free block beyond the region", kDataField, kRegionSize},
      {"free block over the metadata", kDataField, 64},
      {"free block of 4 Gi pages", kPagesField, 0xFFFFFFFFu},
      {"free block's slot claims a foreign id", kIdField, 12},
      {"top inside the metadata", ~0u, 100},
      {"top past the region", ~0u, 0xFFFFF000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Region r;
    Heap& h = r.heap();
    uint32_t a = h.Alloc(4 * kPageSize, 1);
    h.Alloc(kPageSize, 2);
    h.Alloc(4 * kPageSize, 3);
    h.Free(a);
    std::vector<uint8_t> pool_before(r.bytes() + kPoolOffset, r.bytes() + kRegionSize);
    r.SetWord(c.offset_in_block == ~0u ? kTopOffset : a + c.offset_in_block, c.value);
    uint32_t got = h.Alloc(4 * kPageSize, 4);
    if (got != 0) {
      uint32_t data = h.DataOffset(got);
      EXPECT_GE(data, kPoolOffset);
      EXPECT_LE(uint64_t{data} + 4 * kPageSize, kRegionSize);
    }
    h.FindById(3);
    h.Free(got);
    EXPECT_TRUE(std::equal(pool_before.begin(), pool_before.end(), r.bytes() + kPoolOffset));
    h.Recover();
    r.ExpectSound();
    EXPECT_NE(h.FindById(3), 0u);
  }
}

TEST(SharedHeapRecovery, ConsistentRegionIsLeftAlone) {
  Region r;
  Heap& h = r.heap();
  uint32_t a = h.Alloc(1, 1);
  h.Alloc(1, 2);
  h.Alloc(1, 3);
  h.Free(a);
  std::vector<uint8_t> before(r.bytes(), r.bytes() + kPoolOffset);
  EXPECT_TRUE(h.Recover().consistent);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), r.bytes()));
}

// The reference model and the real heap agree over long random runs,
// including killed operations and scribbled metadata.
TEST(SharedHeapModel, RandomRunsMatchTheModel) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> input(60000);
    for (uint8_t& byte : input) byte = static_cast<uint8_t>(rng());
    testing::HeapRunner runner;
    EXPECT_EQ(runner.Run(input.data(), input.size()), "") << "seed " << seed;
  }
}

}  // namespace
}  // namespace qv::shm
