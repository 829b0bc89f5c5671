/*
 * Keeps a page-granular heap inside a fixed region: a descriptor table with a word per slot
 * marking it in use, a pool of pages carved upward from a top offset, and free and used doubly
 * linked lists whose ends are sentinel descriptors. Alloc takes a closely fitting free block, else
 * carves at top, else splits a larger free block; Free relists the block as free and joins it with
 * free neighbours. Every list walk is bounded and checks back links, setting fault_ on damage, and
 * Recover then rebuilds the lists and top from the blocks still in use.
 */
#include "lib/sharedmem/shared_heap.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace qv::shm {
namespace {

// Test callback run at named points between steps, letting a test stop or inspect the heap partway
// through an operation.
std::atomic<HookFn> g_hook{nullptr};

inline void Hook(HookPoint point) {
  if (HookFn hook = g_hook.load(std::memory_order_relaxed)) hook(point);
}

// Keeps the compiler from moving the stores that decide whether a block is in
// use across the list changes: a process may die between any two of them.
inline void CommitPoint() { std::atomic_signal_fence(std::memory_order_seq_cst); }

constexpr uint32_t kFreeHeadDesc = DescriptorOffset(kFreeHead);
constexpr uint32_t kFreeTailDesc = DescriptorOffset(kFreeTail);
constexpr uint32_t kUsedHeadDesc = DescriptorOffset(kUsedHead);
constexpr uint32_t kUsedTailDesc = DescriptorOffset(kUsedTail);
constexpr uint64_t kMaxPages = kPoolSize / kPageSize;

constexpr uint32_t SlotOf(uint32_t desc) { return (desc - kDescriptorTableOffset) / kDescriptorSize; }

// A block range inside the pool, page-aligned, ending at or below `limit`.
bool SoundRange(uint64_t data, uint64_t pages, uint64_t limit) {
  // The sums are 64-bit, so data + pages * kPageSize cannot wrap below limit.
  return pages >= 1 && data >= kPoolOffset && (data - kPoolOffset) % kPageSize == 0 &&
         data + pages * kPageSize <= limit;
}

}  // namespace

void SetHookForTesting(HookFn hook) { g_hook.store(hook, std::memory_order_relaxed); }

// Each metadata word is read or written as one relaxed atomic access: no torn values, and no
// ordering between words.
uint32_t Heap::Load(uint32_t offset) const {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base_ + offset)).load(std::memory_order_relaxed);
}

void Heap::Store(uint32_t offset, uint32_t value) {
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base_ + offset)).store(value, std::memory_order_relaxed);
}

bool Heap::IsDescriptor(uint32_t offset) {
  return offset >= kDescriptorTableOffset && offset < kReservedOffset &&
         (offset - kDescriptorTableOffset) % kDescriptorSize == 0;
}

bool Heap::TopIsSound(uint64_t top) const {
  return top >= kPoolOffset && top <= kRegionSize && (top - kPoolOffset) % kPageSize == 0;
}

// A free-list entry must be a block slot marked in use, carry the free id and cover whole pages of
// the pool below top.
bool Heap::SoundFreeNode(uint32_t desc, uint64_t top) const {
  return IsDescriptor(desc) && SlotOf(desc) >= kFirstBlockSlot && SlotWord(SlotOf(desc)) == 1 &&
         static_cast<int32_t>(Field(desc, kIdField)) == kFreeId &&
         SoundRange(Field(desc, kDataField), Field(desc, kPagesField), top);
}

// Zeroing all metadata below the pool makes TakeSlot hand out slots 0 to kFirstBlockSlot - 1 in
// order as sentinels; their outer links stay 0, as Check requires.
void Heap::Initialise() {
  for (uint32_t offset = 0; offset < kPoolOffset; offset += 4) Store(offset, 0);
  Store(kTopOffset, kPoolOffset);
  for (uint32_t i = 0; i < kFirstBlockSlot; ++i) TakeSlot();
  SetField(kFreeHeadDesc, kNextField, kFreeTailDesc);
  SetField(kFreeTailDesc, kPrevField, kFreeHeadDesc);
  SetField(kUsedHeadDesc, kNextField, kUsedTailDesc);
  SetField(kUsedTailDesc, kPrevField, kUsedHeadDesc);
}

// Linear scan for the lowest free slot. A return of 0 means the table is full, except during
// Initialise, where slot 0 is the first slot taken.
uint32_t Heap::TakeSlot() {
  for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
    if (SlotWord(slot) == 0) {
      Store(SlotWordOffset(slot), 1);
      return slot;
    }
  }
  return 0;  // slot 0 is a sentinel, never a block's
}

// The free id is written before the slot word clears, so the slot is never seen free while it
// still carries a block's id.
void Heap::ReleaseSlot(uint32_t desc) {
  SetField(desc, kIdField, static_cast<uint32_t>(kFreeId));
  CommitPoint();
  Store(SlotWordOffset(SlotOf(desc)), 0);
}

// Refuses, and flags a fault, unless both neighbours are descriptors that point back at desc; the
// node's own links are zeroed afterwards.
bool Heap::Unlink(uint32_t desc) {
  uint32_t prev = Field(desc, kPrevField);
  uint32_t next = Field(desc, kNextField);
  if (!IsDescriptor(prev) || !IsDescriptor(next) || Field(prev, kNextField) != desc ||
      Field(next, kPrevField) != desc) {
    fault_ = true;
    return false;
  }
  SetField(prev, kNextField, next);
  SetField(next, kPrevField, prev);
  SetField(desc, kPrevField, 0);
  SetField(desc, kNextField, 0);
  return true;
}

// Appends desc at the end of the list with this tail sentinel, after checking that the current
// last node points to tail.
bool Heap::InsertBefore(uint32_t tail, uint32_t desc) {
  uint32_t prev = Field(tail, kPrevField);
  if (!IsDescriptor(prev) || Field(prev, kNextField) != tail) {
    fault_ = true;
    return false;
  }
  SetField(desc, kPrevField, prev);
  SetField(desc, kNextField, tail);
  SetField(prev, kNextField, desc);
  SetField(tail, kPrevField, desc);
  return true;
}

void Heap::RecoverAfterFault() {
  last_recovery_ = Recover();
  ++recoveries_;
  fault_ = false;
}

// Returns the descriptor offset as the handle, or 0. With bytes = kPageSize + 1 the block gets 2
// pages. A fault leads to one Recover and one retry.
uint32_t Heap::Alloc(uint64_t bytes, uint32_t id) {
  if (bytes == 0 || static_cast<int32_t>(id) == kFreeId) return 0;
  // 64-bit page count: a request near 4 GiB must not wrap to a tiny block.
  uint64_t pages = (bytes + kPageSize - 1) / kPageSize;
  if (pages > kMaxPages) return 0;
  fault_ = false;
  uint32_t handle = TryAlloc(pages, id);
  if (!fault_) return handle;
  RecoverAfterFault();
  handle = TryAlloc(pages, id);
  if (fault_) {
    fault_ = false;
    return 0;
  }
  return handle;
}

// One free-list walk sorts blocks of e pages against n: e up to 2n is taken at once, up to 4n the
// last such is kept as a near fit, up to 8n the last as a split candidate, and above that the
// first. With n = 3, e = 5 is taken, 10 is a near fit, 20 a split candidate and 30 large.
uint32_t Heap::TryAlloc(uint64_t n, uint32_t id) {
  const uint64_t top = Top();
  if (!TopIsSound(top)) {
    fault_ = true;
    return 0;
  }
  uint32_t whole = 0, near_fit = 0, split = 0, large = 0;
  uint32_t prev = kFreeHeadDesc;
  uint32_t cur = Field(kFreeHeadDesc, kNextField);
  for (uint32_t steps = 0; cur != kFreeTailDesc; ++steps) {
    if (steps >= kSlotCount || !SoundFreeNode(cur, top) || Field(cur, kPrevField) != prev) {
      fault_ = true;
      return 0;
    }
    uint64_t e = Field(cur, kPagesField);
    if (e >= n) {
      if (e <= 2 * n) {
        whole = cur;
        break;
      }
      if (e <= 4 * n) {
        near_fit = cur;  // the last one wins
      } else if (e <= 8 * n) {
        split = cur;  // the last one wins
      } else if (large == 0) {
        large = cur;  // the first one wins
      }
    }
    prev = cur;
    cur = Field(cur, kNextField);
  }
  if (whole == 0) whole = near_fit;
  if (whole != 0) return Take(whole, id);

  // With no close fit, n pages are carved at top as long as the new top stays below kCarveLimit.
  // The block is listed as used with the free id and gets its real id last, so a stop in between
  // leaves an entry that Recover ignores.
  if (top + n * kPageSize < kCarveLimit) {
    uint32_t slot = TakeSlot();
    if (slot == 0) return 0;
    uint32_t desc = DescriptorOffset(slot);
    SetField(desc, kIdField, static_cast<uint32_t>(kFreeId));
    SetField(desc, kPrevField, 0);
    SetField(desc, kNextField, 0);
    SetField(desc, kDataField, static_cast<uint32_t>(top));
    SetField(desc, kPagesField, static_cast<uint32_t>(n));
    Store(kTopOffset, static_cast<uint32_t>(top + n * kPageSize));
    Hook(HookPoint::kCarved);
    if (!InsertBefore(kUsedTailDesc, desc)) return 0;
    CommitPoint();
    SetField(desc, kIdField, id);
    return desc;
  }

  // To split, the rest above the first n pages is made free and listed before the victim shrinks
  // to n pages and is taken.
  uint32_t victim = split != 0 ? split : large;
  if (victim == 0) return 0;
  uint32_t slot = TakeSlot();
  if (slot == 0) return 0;
  uint32_t rest = DescriptorOffset(slot);
  uint32_t pages = Field(victim, kPagesField);
  SetField(rest, kIdField, static_cast<uint32_t>(kFreeId));
  SetField(rest, kDataField, Field(victim, kDataField) + static_cast<uint32_t>(n * kPageSize));
  SetField(rest, kPagesField, pages - static_cast<uint32_t>(n));
  if (!InsertBefore(kFreeTailDesc, rest)) return 0;
  Hook(HookPoint::kSplit);
  SetField(victim, kPagesField, static_cast<uint32_t>(n));
  return Take(victim, id);
}

// Moves a free block to the end of the used list; the id, which marks the block in use, is written
// only after both links are in place.
uint32_t Heap::Take(uint32_t desc, uint32_t id) {
  if (!Unlink(desc)) return 0;
  Hook(HookPoint::kTakeUnlinked);
  if (!InsertBefore(kUsedTailDesc, desc)) return 0;
  CommitPoint();
  SetField(desc, kIdField, id);
  return desc;
}

// Rejects sentinels, free slots and blocks already freed, so a second Free of a handle returns
// false. Otherwise it returns true, even when the lists had to be rebuilt.
bool Heap::Free(uint32_t handle) {
  if (!IsDescriptor(handle) || SlotOf(handle) < kFirstBlockSlot || SlotWord(SlotOf(handle)) != 1 ||
      static_cast<int32_t>(Field(handle, kIdField)) == kFreeId) {
    return false;
  }
  // From here on the block is not in use, wherever this process may stop.
  SetField(handle, kIdField, static_cast<uint32_t>(kFreeId));
  CommitPoint();
  fault_ = false;
  if (Unlink(handle)) {
    Hook(HookPoint::kFreeUnlinked);
    if (InsertBefore(kFreeTailDesc, handle)) Merge(handle);
  }
  // A broken list is rebuilt from the blocks in use, which no longer include
  // this one: its pages come back as a gap.
  if (fault_) RecoverAfterFault();
  return true;
}

// Each round finds a free block touching desc on either side, unlinks both, gives the lower block
// the upper's pages and releases the upper slot: free [p, p+2 pages) and [p+2, p+5) become 5 pages
// at p. A result ending at top is dropped and top lowered; otherwise it is relisted and the search
// repeats.
void Heap::Merge(uint32_t desc) {
  for (uint32_t rounds = 0; rounds < kSlotCount; ++rounds) {
    const uint64_t top = Top();
    if (!TopIsSound(top) || !SoundFreeNode(desc, top)) {
      fault_ = true;
      return;
    }
    const uint64_t begin = Field(desc, kDataField);
    const uint64_t end = begin + uint64_t{Field(desc, kPagesField)} * kPageSize;
    uint32_t other = 0;
    uint32_t prev = kFreeHeadDesc;
    uint32_t cur = Field(kFreeHeadDesc, kNextField);
    for (uint32_t steps = 0; cur != kFreeTailDesc; ++steps) {
      if (steps >= kSlotCount || !SoundFreeNode(cur, top) || Field(cur, kPrevField) != prev) {
        fault_ = true;
        return;
      }
      if (cur != desc) {
        uint64_t cur_begin = Field(cur, kDataField);
        uint64_t cur_end = cur_begin + uint64_t{Field(cur, kPagesField)} * kPageSize;
        if (cur_end == begin || cur_begin == end) {
          other = cur;
          break;
        }
      }
      prev = cur;
      cur = Field(cur, kNextField);
    }
    if (other == 0) return;

    if (!Unlink(desc) || !Unlink(other)) return;
    Hook(HookPoint::kMergeUnlinked);
    uint32_t lower = Field(desc, kDataField) < Field(other, kDataField) ? desc : other;
    uint32_t upper = lower == desc ? other : desc;
    SetField(lower, kPagesField, Field(lower, kPagesField) + Field(upper, kPagesField));
    ReleaseSlot(upper);
    uint64_t lower_end = uint64_t{Field(lower, kDataField)} + uint64_t{Field(lower, kPagesField)} * kPageSize;
    if (lower_end == top) {
      Store(kTopOffset, Field(lower, kDataField));
      ReleaseSlot(lower);
      return;
    }
    if (!InsertBefore(kFreeTailDesc, lower)) return;
    desc = lower;
  }
}

// Ids that are zero or negative as signed values find nothing. As in Alloc, a fault leads to one
// Recover and one retry, and fault_ is cleared either way.
uint32_t Heap::FindById(uint32_t id) {
  if (static_cast<int32_t>(id) <= 0) return 0;
  fault_ = false;
  uint32_t handle = TryFindById(id);
  if (!fault_) return handle;
  RecoverAfterFault();
  handle = TryFindById(id);
  fault_ = false;
  return handle;
}

uint32_t Heap::TryFindById(uint32_t id) {
  uint32_t prev = kUsedHeadDesc;
  uint32_t cur = Field(kUsedHeadDesc, kNextField);
  for (uint32_t steps = 0; cur != kUsedTailDesc; ++steps) {
    if (steps >= kSlotCount || !IsDescriptor(cur) || SlotOf(cur) < kFirstBlockSlot ||
        Field(cur, kPrevField) != prev) {
      fault_ = true;
      return 0;
    }
    if (Field(cur, kIdField) == id && IsValid(cur)) return cur;
    prev = cur;
    cur = Field(cur, kNextField);
  }
  return 0;
}

bool Heap::IsValid(uint32_t handle) const {
  return IsDescriptor(handle) && SlotOf(handle) >= kFirstBlockSlot && SlotWord(SlotOf(handle)) == 1 &&
         static_cast<int32_t>(Field(handle, kIdField)) >= 0;
}

// Offset of the block's first byte from base_, or 0 for an invalid handle or a range past the
// region.
uint32_t Heap::DataOffset(uint32_t handle) const {
  if (!IsValid(handle)) return 0;
  uint32_t data = Field(handle, kDataField);
  uint32_t pages = Field(handle, kPagesField);
  return pages >= 1 && data >= kPoolOffset && uint64_t{data} + uint64_t{pages} * kPageSize <= kRegionSize ? data : 0;
}

uint32_t Heap::IdOf(uint32_t handle) const { return IsValid(handle) ? Field(handle, kIdField) : 0; }

// Copies a list in order, failing on a walk longer than the table, a bad descriptor, a wrong back
// link or a tail whose prev is not the last node.
bool Heap::ReadList(bool used, std::vector<BlockInfo>* out) const {
  out->clear();
  const uint32_t head = used ? kUsedHeadDesc : kFreeHeadDesc;
  const uint32_t tail = used ? kUsedTailDesc : kFreeTailDesc;
  uint32_t prev = head;
  uint32_t cur = Field(head, kNextField);
  for (uint32_t steps = 0; cur != tail; ++steps) {
    if (steps >= kSlotCount || !IsDescriptor(cur) || SlotOf(cur) < kFirstBlockSlot ||
        Field(cur, kPrevField) != prev) {
      return false;
    }
    out->push_back({cur, Field(cur, kDataField), Field(cur, kPagesField), static_cast<int32_t>(Field(cur, kIdField))});
    prev = cur;
    cur = Field(cur, kNextField);
  }
  return Field(tail, kPrevField) == prev;
}

// Verifies without changing anything: a sound top, sentinels in use with outer links 0, intact
// lists, each block listed once and only while its slot is in use, ids matching their list, and
// blocks tiling the pool up to top with no gap, no overlap and no two free neighbours.
bool Heap::Check(std::string* why) const {
  auto fail = [why](std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
  };
  const uint64_t top = Top();
  if (!TopIsSound(top)) return fail("top " + std::to_string(top) + " is not a page boundary of the pool");
  for (uint32_t slot = 0; slot < kFirstBlockSlot; ++slot) {
    if (SlotWord(slot) != 1) return fail("sentinel slot " + std::to_string(slot) + " not in use");
  }
  if (Field(kFreeHeadDesc, kPrevField) != 0 || Field(kFreeTailDesc, kNextField) != 0 ||
      Field(kUsedHeadDesc, kPrevField) != 0 || Field(kUsedTailDesc, kNextField) != 0) {
    return fail("sentinel links beyond the list ends");
  }

  struct Span {
    uint64_t begin, end;
    bool free;
  };
  std::vector<Span> spans;
  std::vector<uint8_t> listed(kSlotCount, 0);
  for (bool used : {false, true}) {
    std::vector<BlockInfo> blocks;
    if (!ReadList(used, &blocks)) return fail(std::string(used ? "used" : "free") + " list broken");
    for (const BlockInfo& b : blocks) {
      uint32_t slot = SlotOf(b.handle);
      std::string name = "descriptor " + std::to_string(slot);
      if (listed[slot]) return fail(name + " listed twice");
      listed[slot] = 1;
      if (SlotWord(slot) != 1) return fail(name + " listed but its slot is free");
      if (used != (b.id != kFreeId)) return fail(name + " has the wrong id for its list");
      if (!SoundRange(b.data, b.pages, top)) return fail(name + " lies outside the pool below top");
      spans.push_back({b.data, b.data + uint64_t{b.pages} * kPageSize, !used});
    }
  }
  for (uint32_t slot = kFirstBlockSlot; slot < kSlotCount; ++slot) {
    if (SlotWord(slot) != listed[slot]) return fail("slot word " + std::to_string(slot) + " disagrees with the lists");
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  uint64_t cursor = kPoolOffset;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].begin != cursor) {
      return fail(spans[i].begin < cursor ? "blocks overlap" : "pool bytes below top belong to no block");
    }
    if (i > 0 && spans[i].free && spans[i - 1].free) return fail("two free neighbours not joined");
    cursor = spans[i].end;
  }
  if (cursor != top) return fail("pool bytes below top belong to no block");
  return true;
}

// Leaves a consistent heap untouched. Otherwise it keeps each block whose slot is in use, whose id
// is not free and whose range is sound and overlaps no block kept earlier, drops the rest, and
// rebuilds slot words, both lists and top around the kept blocks.
RecoveryReport Heap::Recover() {
  RecoveryReport report;
  if (Check(&report.problem)) {
    report.consistent = true;
    report.problem.clear();
    return report;
  }

  // Blocks in use, in used-list order as far as the list holds, then those
  // only the table still knows.
  std::vector<uint32_t> keep;
  std::vector<uint8_t> seen(kSlotCount, 0);
  std::map<uint64_t, uint64_t> taken;  // begin -> end of kept blocks
  // lower_bound finds the first kept block starting at or after begin, and the block before it may
  // still reach past begin. With [10,20) kept, a new block at [15,25) is dropped because 20 > 15.
  auto accept = [&](uint32_t desc) {
    if (SlotWord(SlotOf(desc)) != 1 || static_cast<int32_t>(Field(desc, kIdField)) == kFreeId) return;
    uint64_t begin = Field(desc, kDataField);
    uint64_t pages = Field(desc, kPagesField);
    uint64_t end = begin + pages * kPageSize;
    bool sound = SoundRange(begin, pages, kRegionSize);
    if (sound) {
      auto next = taken.lower_bound(begin);
      if (next != taken.end() && next->first < end) sound = false;
      if (next != taken.begin() && std::prev(next)->second > begin) sound = false;
    }
    if (!sound) {
      ++report.used_dropped;
      return;
    }
    taken.emplace(begin, end);
    keep.push_back(desc);
  };
  // Follows the used list until a bad or repeated descriptor, so a cycle or broken link ends the
  // walk rather than the recovery.
  uint32_t cur = Field(kUsedHeadDesc, kNextField);
  for (uint32_t steps = 0; steps < kSlotCount; ++steps) {
    if (!IsDescriptor(cur) || SlotOf(cur) < kFirstBlockSlot || seen[SlotOf(cur)]) break;
    seen[SlotOf(cur)] = 1;
    accept(cur);
    cur = Field(cur, kNextField);
  }
  // Slots the walk never reached are still considered, which catches blocks that are in use but
  // unlinked.
  for (uint32_t slot = kFirstBlockSlot; slot < kSlotCount; ++slot) {
    if (!seen[slot]) accept(DescriptorOffset(slot));
  }

  // Rebuild: slot words, sentinels, the used list.
  std::vector<uint8_t> kept(kSlotCount, 0);
  for (uint32_t desc : keep) kept[SlotOf(desc)] = 1;
  for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
    bool in_use = slot < kFirstBlockSlot || kept[slot];
    if (!in_use) SetField(DescriptorOffset(slot), kIdField, static_cast<uint32_t>(kFreeId));
    Store(SlotWordOffset(slot), in_use ? 1 : 0);
  }
  for (uint32_t slot = 0; slot < kFirstBlockSlot; ++slot) {
    SetField(DescriptorOffset(slot), kPrevField, 0);
    SetField(DescriptorOffset(slot), kNextField, 0);
  }
  SetField(kFreeHeadDesc, kNextField, kFreeTailDesc);
  SetField(kFreeTailDesc, kPrevField, kFreeHeadDesc);
  SetField(kUsedHeadDesc, kNextField, kUsedTailDesc);
  SetField(kUsedTailDesc, kPrevField, kUsedHeadDesc);
  for (uint32_t desc : keep) InsertBefore(kUsedTailDesc, desc);
  report.used_kept = static_cast<uint32_t>(keep.size());

  // The free list and top from the gaps between the kept blocks.
  uint64_t cursor = kPoolOffset;
  // Walking kept blocks by start address, each gap before one becomes a free block; gaps never
  // touch each other, so no merging is needed. Top ends up at the end of the last kept block.
  for (const auto& [begin, end] : taken) {
    if (begin > cursor) {
      uint32_t slot = TakeSlot();
      uint32_t pages = static_cast<uint32_t>((begin - cursor) / kPageSize);
      // With the table full, the gap stays below top with no block and is counted as leaked.
      if (slot == 0) {
        report.pages_leaked += pages;
      } else {
        uint32_t desc = DescriptorOffset(slot);
        SetField(desc, kDataField, static_cast<uint32_t>(cursor));
        SetField(desc, kPagesField, pages);
        InsertBefore(kFreeTailDesc, desc);
        ++report.free_blocks;
      }
    }
    cursor = end;
  }
  Store(kTopOffset, static_cast<uint32_t>(cursor));
  fault_ = false;
  return report;
}

}  // namespace qv::shm
