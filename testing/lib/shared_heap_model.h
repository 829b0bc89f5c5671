// A plain reference model of the shared heap's rules (lists kept in vectors)
// and a runner that drives the real heap over an in-process buffer beside it,
// step by step, from a byte string. The fuzz target and the heap tests use it.
//
// After every step the runner compares the two (result, both lists in order,
// top, slot words), runs the heap's full check and checks the bytes each
// caller wrote into its blocks. Steps that kill an operation half-way (a
// throwing hook) or scribble over the metadata end in Recover, after which
// the check must pass and, after a kill, every block in use must still be
// there unchanged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/sharedmem/shared_heap.h"

namespace qv::shm::testing {

// The model's state consists of one taken flag per descriptor slot, the free and used lists in the
// exact order the heap must keep, and top, the first pool offset not yet carved. The fields are
// public so the runner and Compare can read them directly.
class HeapModel {
 public:
  HeapModel() { Reset(); }

  void Reset() {
    slots.assign(kSlotCount, false);
    // Slots below kFirstBlockSlot start out taken, so NewSlot never hands them out.
    for (uint32_t i = 0; i < kFirstBlockSlot; ++i) slots[i] = true;
    free_list.clear();
    used_list.clear();
    top = kPoolOffset;
  }

  uint32_t Alloc(uint64_t bytes, uint32_t id) {
    // Zero bytes and the id 0xFFFFFFFF are refused with handle 0.
    if (bytes == 0 || id == 0xFFFFFFFFu) return 0;
    // Sizes round up to whole pages, so kPageSize + 1 bytes needs n = 2.
    uint64_t n = (bytes + kPageSize - 1) / kPageSize;
    if (n > kPoolSize / kPageSize) return 0;
    // With n = 2 and free pages [10, 6, 20, 3]: 10 becomes large, 6 becomes near_fit and 20 is
    // skipped. 3 fits within 2n and is taken at once. A later entry overwrites near_fit and split,
    // while large keeps the first.
    int whole = -1, near_fit = -1, split = -1, large = -1;
    for (size_t i = 0; i < free_list.size(); ++i) {
      uint64_t e = free_list[i].pages;
      if (e < n) continue;
      if (e <= 2 * n) {
        whole = static_cast<int>(i);
        break;
      }
      if (e <= 4 * n) {
        near_fit = static_cast<int>(i);
      } else if (e <= 8 * n) {
        split = static_cast<int>(i);
      } else if (large < 0) {
        large = static_cast<int>(i);
      }
    }
    // A block of up to 4n pages is also taken whole, without splitting.
    if (whole < 0) whole = near_fit;
    if (whole >= 0) return Take(whole, id);
    // Fresh pages at top come before splitting, provided they end strictly below kCarveLimit.
    if (top + n * kPageSize < kCarveLimit) {
      int slot = NewSlot();
      if (slot < 0) return 0;
      BlockInfo b{DescriptorOffset(slot), top, static_cast<uint32_t>(n), static_cast<int32_t>(id)};
      top += static_cast<uint32_t>(n * kPageSize);
      used_list.push_back(b);
      return b.handle;
    }
    // Splitting prefers a block of up to 8n pages over a larger one. No candidate, or no free
    // slot, leaves everything unchanged and returns 0.
    int victim = split >= 0 ? split : large;
    if (victim < 0) return 0;
    int slot = NewSlot();
    if (slot < 0) return 0;
    BlockInfo& v = free_list[victim];
    BlockInfo rest{DescriptorOffset(slot), v.data + static_cast<uint32_t>(n * kPageSize),
                   v.pages - static_cast<uint32_t>(n), kFreeId};
    // The victim keeps its handle and its first n pages. The remainder gets a new descriptor and
    // goes to the end of the free list.
    v.pages = static_cast<uint32_t>(n);
    free_list.push_back(rest);
    return Take(victim, id);
  }

  bool Free(uint32_t handle) {
    size_t i = 0;
    while (i < used_list.size() && used_list[i].handle != handle) ++i;
    // An unknown handle, including a free one, gives false with no change.
    if (i == used_list.size()) return false;
    BlockInfo d = used_list[i];
    used_list.erase(used_list.begin() + i);
    d.id = kFreeId;
    free_list.push_back(d);
    // Each pass finds a free block that ends where d starts or starts where d ends. It merges the
    // two into the lower block's descriptor and frees the upper block's slot. A block with no free
    // neighbour stays listed even if it ends at top, because top only drops after a merge.
    for (;;) {
      size_t di = 0, oi = 0;
      while (free_list[di].handle != d.handle) ++di;
      while (oi < free_list.size() &&
             (oi == di || (End(free_list[oi]) != d.data && free_list[oi].data != End(d)))) {
        ++oi;
      }
      if (oi == free_list.size()) return true;
      BlockInfo o = free_list[oi];
      // The higher index is erased first so the lower index stays valid.
      free_list.erase(free_list.begin() + std::max(di, oi));
      free_list.erase(free_list.begin() + std::min(di, oi));
      BlockInfo lower = d.data < o.data ? d : o;
      BlockInfo upper = d.data < o.data ? o : d;
      lower.pages += upper.pages;
      slots[SlotIndex(upper.handle)] = false;
      // A merged block that reaches top is not listed: top falls back to its start and its slot is
      // freed too.
      if (End(lower) == top) {
        top = lower.data;
        slots[SlotIndex(lower.handle)] = false;
        return true;
      }
      free_list.push_back(lower);
      d = lower;
    }
  }

  uint32_t FindById(uint32_t id) const {
    // Ids that are zero or negative as int32, such as 0x80000000|b, never match.
    if (static_cast<int32_t>(id) <= 0) return 0;
    for (const BlockInfo& b : used_list) {
      if (static_cast<uint32_t>(b.id) == id) return b.handle;
    }
    return 0;
  }

  // The pointer is into used_list and goes stale when that list changes.
  const BlockInfo* Used(uint32_t handle) const {
    for (const BlockInfo& b : used_list) {
      if (b.handle == handle) return &b;
    }
    return nullptr;
  }
  bool IsValid(uint32_t handle) const {
    const BlockInfo* b = Used(handle);
    // A block in use whose id is negative as int32 is not valid.
    return b != nullptr && b->id >= 0;
  }

  // Takes over the real heap's state (after a recovery).
  bool LoadFrom(const Heap& heap) {
    // Only a slot word of exactly 1 counts as taken.
    for (uint32_t i = 0; i < kSlotCount; ++i) slots[i] = heap.SlotWord(i) == 1;
    top = heap.Top();
    // On false the model may be partly loaded.
    return heap.ReadList(false, &free_list) && heap.ReadList(true, &used_list);
  }

  // "" when the heap holds exactly the model's state.
  std::string Compare(const Heap& heap) const {
    std::vector<BlockInfo> list;
    // Checks run in this order: free list, used list, top, then slots; the first difference is
    // reported.
    if (!heap.ReadList(false, &list) || list != free_list) return "free list differs from the model";
    if (!heap.ReadList(true, &list) || list != used_list) return "used list differs from the model";
    if (heap.Top() != top) return "top " + std::to_string(heap.Top()) + " != model " + std::to_string(top);
    for (uint32_t i = 0; i < kSlotCount; ++i) {
      if ((heap.SlotWord(i) == 1) != slots[i]) return "slot word " + std::to_string(i) + " differs from the model";
    }
    return "";
  }

  static uint32_t End(const BlockInfo& b) { return b.data + b.pages * kPageSize; }
  // Handles are descriptor offsets (see DescriptorOffset(slot) in Alloc), so this recovers the
  // slot index.
  static uint32_t SlotIndex(uint32_t handle) { return (handle - kDescriptorTableOffset) / kDescriptorSize; }

  std::vector<bool> slots;
  std::vector<BlockInfo> free_list, used_list;
  uint32_t top = kPoolOffset;

 private:
  // Takes the lowest free slot; -1 when all kSlotCount slots are taken.
  int NewSlot() {
    for (uint32_t i = 0; i < kSlotCount; ++i) {
      if (!slots[i]) {
        slots[i] = true;
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  // The block keeps its handle and pages and moves to the end of used_list with the new id.
  uint32_t Take(int index, uint32_t id) {
    BlockInfo b = free_list[index];
    free_list.erase(free_list.begin() + index);
    b.id = static_cast<int32_t>(id);
    used_list.push_back(b);
    return b.handle;
  }
};

// Drives a Heap over its own buffer and a HeapModel from a byte string.
class HeapRunner {
 public:
  HeapRunner() : words_(kRegionSize / 4 + 1), heap_(words_.data()) { Reset(); }

  void Reset() {
    heap_.Initialise();
    model_.Reset();
  }
  const Heap& heap() const { return heap_; }

  // Runs every step encoded in `data`; "" or the first fault found.
  std::string Run(const uint8_t* data, size_t size) {
    in_ = data;
    left_ = size;
    std::string fault;
    while (left_ > 0 && fault.empty()) fault = Step();
    return fault;
  }

 private:
  struct Crash {};
  static int& Countdown() {
    // One countdown serves every runner because the hook is a plain function. CrashHook throws at
    // the countdown-th hook point after it is set, and 0 disarms it.
    static int countdown = 0;
    return countdown;
  }
  static void CrashHook(HookPoint) {
    if (Countdown() > 0 && --Countdown() == 0) throw Crash{};
  }

  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(words_.data()); }
  uint32_t Byte() {
    // Once the input is used up, reads return 0, so the last step still completes.
    if (left_ == 0) return 0;
    --left_;
    return *in_++;
  }
  // Little-endian: the bytes 0x34, 0x12 give 0x1234.
  uint32_t Word16() { return Byte() | Byte() << 8; }
  uint32_t Word32() { return Word16() | Word16() << 16; }

  uint64_t Size() {
    static const uint32_t kSpecial[] = {0, 1, 1024, 1025, 0xFFFFFFFFu, 0xFFFFFC01u, kPoolSize, 4999 * 1024, 4000 * 1024};
    // Selectors 0 to 4 give 1..16384 bytes, 5 and 6 give larger ranges, and 7 gives an edge value
    // such as 0, all-ones or the pool size.
    switch (Byte() % 8) {
      case 5: return 1 + Word16() * 8;     // up to 512 KiB
      case 6: return 1 + Word16() * 80;    // up to 5 MiB
      case 7: return kSpecial[Byte() % (sizeof kSpecial / sizeof kSpecial[0])];
      default: return 1 + Word16() % (16 * 1024);
    }
  }
  uint32_t Id() {
    // Ids 0 to 5 are plain, 6 is the refused id, and 7 is negative as int32.
    uint32_t b = Byte() % 8;
    if (b == 6) return 0xFFFFFFFFu;
    if (b == 7) return 0x80000000u | Byte();
    return b;
  }
  uint32_t OddHandle() {
    // These are handles the heap must turn away or treat as stale: zero, reserved slots, offsets
    // inside a descriptor, offsets past the table, all-ones, the last freed handle (a double
    // free), any in-range slot, or a random word.
    switch (Byte() % 8) {
      case 0: return 0;
      case 1: return DescriptorOffset(Byte() % kFirstBlockSlot);  // sentinels
      case 2: return kDescriptorTableOffset + 1 + Byte() % 19;    // inside a descriptor
      case 3: return DescriptorOffset(kSlotCount + Byte() % 4);   // past the table
      case 4: return 0xFFFFFFFFu;
      case 5: return last_freed_;
      case 6: return DescriptorOffset(kFirstBlockSlot + Word16() % (kSlotCount - kFirstBlockSlot));
      default: return Word32();
    }
  }
  uint32_t LiveHandle() {
    // Returns 0 when nothing is in use, which exercises freeing handle 0.
    if (model_.used_list.empty()) return 0;
    return model_.used_list[Word16() % model_.used_list.size()].handle;
  }

  static uint64_t Stamp(const BlockInfo& b) {
    // The stamp mixes handle, data offset and id, so a block whose descriptor moved or changed id
    // no longer matches.
    return (uint64_t{b.handle} << 32 | b.data) * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(b.id);
  }
  void Mark(const BlockInfo& b) {
    uint64_t stamp = Stamp(b);
    // The stamp goes into the first and last 8 bytes of the block's pages; data is an offset from
    // the region's start.
    std::memcpy(Bytes() + b.data, &stamp, 8);
    std::memcpy(Bytes() + b.data + b.pages * kPageSize - 8, &stamp, 8);
  }
  bool Marked(const BlockInfo& b) {
    uint64_t stamp = Stamp(b), head, tail;
    std::memcpy(&head, Bytes() + b.data, 8);
    std::memcpy(&tail, Bytes() + b.data + b.pages * kPageSize - 8, 8);
    return head == stamp && tail == stamp;
  }

  // Full comparison after a step.
  std::string Verify(const char* step) {
    std::string why;
    // The heap's own check runs first, then the model comparison, then every used block's stamps.
    if (!heap_.Check(&why)) return std::string(step) + ": check failed: " + why;
    why = model_.Compare(heap_);
    if (!why.empty()) return std::string(step) + ": " + why;
    for (const BlockInfo& b : model_.used_list) {
      if (!Marked(b)) return std::string(step) + ": bytes of block " + std::to_string(b.handle) + " overwritten";
    }
    return "";
  }

  std::string Alloc(uint64_t size, uint32_t id) {
    uint32_t got = heap_.Alloc(size, id);
    uint32_t want = model_.Alloc(size, id);
    if (got != want) return "alloc " + std::to_string(size) + ": " + std::to_string(got) + " != model " + std::to_string(want);
    // Only a successful allocation is stamped; both sides returning 0 is a match.
    if (got != 0) Mark(*model_.Used(got));
    return Verify("alloc");
  }

  std::string Free(uint32_t handle) {
    bool got = heap_.Free(handle);
    bool want = model_.Free(handle);
    if (got != want) return "free " + std::to_string(handle) + " result differs from the model";
    // last_freed_ feeds the double-free case of OddHandle.
    if (want) last_freed_ = handle;
    return Verify("free");
  }

  std::string Query(uint32_t handle, uint32_t id) {
    if (heap_.FindById(id) != model_.FindById(id)) return "find " + std::to_string(id) + " differs from the model";
    bool valid = model_.IsValid(handle);
    if (heap_.IsValid(handle) != valid) return "valid " + std::to_string(handle) + " differs from the model";
    const BlockInfo* b = model_.Used(handle);
    // For an invalid handle b may be null and is not dereferenced; the heap must return 0 there.
    if (heap_.DataOffset(handle) != (valid ? b->data : 0)) return "data offset differs from the model";
    if (heap_.IdOf(handle) != (valid ? static_cast<uint32_t>(b->id) : 0)) return "id differs from the model";
    return Verify("query");
  }

  // An Alloc or Free stopped at the n-th hook point, as by a killed process.
  std::string Kill() {
    // The crash happens at the first, second or third hook point.
    Countdown() = 1 + static_cast<int>(Byte() % 3);
    bool free_step = Byte() % 2 == 1 && !model_.used_list.empty();
    uint32_t handle = free_step ? LiveHandle() : 0;
    uint64_t size = free_step ? 0 : Size();
    // A free is chosen only when a block is in use. The id is masked to be non-negative.
    uint32_t id = free_step ? 0 : Id() & 0x7FFFFFFFu;
    std::vector<BlockInfo> survivors;
    for (const BlockInfo& b : model_.used_list) {
      // After a crash and recovery, every block in use except the one being freed must remain. A
      // killed alloc must leave no new block.
      if (b.handle != handle) survivors.push_back(b);
    }
    SetHookForTesting(&CrashHook);
    bool killed = false;
    uint32_t got = 0;
    try {
      if (free_step) {
        heap_.Free(handle);
      } else {
        got = heap_.Alloc(size, id);
      }
    } catch (const Crash&) {
      killed = true;
    }
    SetHookForTesting(nullptr);
    Countdown() = 0;
    // The operation finished before the countdown ran out, so the model replays it.
    if (!killed) {
      // The step ran through: the model takes it too.
      if (free_step) {
        model_.Free(handle);
        last_freed_ = handle;
      } else {
        if (model_.Alloc(size, id) != got) return "unkilled alloc differs from the model";
        if (got != 0) Mark(*model_.Used(got));
      }
      return Verify("unkilled step");
    }
    // A half-done state has no model equivalent, so the heap is recovered and the model reloaded
    // from it. The handle counts as freed either way.
    RecoveryReport report = heap_.Recover();
    std::string why;
    if (!heap_.Check(&why)) return "after a kill: check failed: " + why;
    std::vector<BlockInfo> used;
    heap_.ReadList(true, &used);
    if (used != survivors) return "after a kill: blocks in use changed (" + report.problem + ")";
    if (!model_.LoadFrom(heap_)) return "after a kill: lists unreadable";
    if (free_step) last_freed_ = handle;
    return Verify("after a kill");
  }

  // Scribbles one word of metadata, runs a step on it, then recovers.
  std::string Scribble() {
    // A word-aligned offset within the metadata area below kPoolOffset.
    uint32_t offset = (Word32() % (kPoolOffset / 4)) * 4;
    uint32_t value;
    switch (Byte() % 5) {
      case 0: value = 0; break;
      case 1: value = 1; break;
      // Plausible values include descriptor offsets (some past the table) and page-aligned pool
      // offsets; others are 0, 1 or random.
      case 2: value = DescriptorOffset(Word16() % (kSlotCount + 4)); break;
      case 3: value = kPoolOffset + (Word16() % 5200) * kPageSize; break;
      default: value = Word32(); break;
    }
    // This copy tells which blocks kept their descriptor through the scribble.
    const std::vector<BlockInfo> before = model_.used_list;
    std::memcpy(Bytes() + offset, &value, 4);
    // Whatever the step does on broken metadata, it stays inside the region.
    switch (Byte() % 3) {
      case 0: heap_.Alloc(Size(), Id()); break;
      case 1: heap_.Free(Byte() % 2 ? LiveHandle() : OddHandle()); break;
      default: heap_.FindById(Id()); break;
    }
    // The step's result is ignored, and recovery runs whatever it did.
    heap_.Recover();
    std::string why;
    if (!heap_.Check(&why)) return "after a scribble: check failed: " + why;
    if (!model_.LoadFrom(heap_)) return "after a scribble: lists unreadable";
    // The heap never writes into the pool: blocks that kept their descriptor
    // kept their bytes. Blocks the scribble changed are taken as they now are.
    for (const BlockInfo& b : model_.used_list) {
      if (std::find(before.begin(), before.end(), b) == before.end()) {
        Mark(b);
      } else if (!Marked(b)) {
        return "after a scribble: bytes of block " + std::to_string(b.handle) + " overwritten";
      }
    }
    return Verify("after a scribble");
  }

  std::string Step() {
    // Weights out of ten: four allocs, two live frees, and one each of odd free, query, kill and
    // scribble.
    switch (Byte() % 10) {
      case 0: case 1: case 2: case 3: {
        uint64_t size = Size();
        return Alloc(size, Id());
      }
      case 4: case 5: return Free(LiveHandle());
      case 6: return Free(OddHandle());
      case 7: {
        uint32_t handle = Byte() % 2 ? LiveHandle() : OddHandle();
        return Query(handle, Id());
      }
      case 8: return Kill();
      default: return Scribble();
    }
  }

  std::vector<uint32_t> words_;
  // heap_ is declared after words_ so the buffer exists when the constructor passes words_.data().
  Heap heap_;
  HeapModel model_;
  const uint8_t* in_ = nullptr;
  size_t left_ = 0;
  // Starts at 0, so before any free the double-free case yields handle 0.
  uint32_t last_freed_ = 0;
};

}  // namespace qv::shm::testing
