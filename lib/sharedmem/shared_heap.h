// The shared heap: the byte layout of the product's common shared-memory
// region and the allocator that carves it into blocks of whole kibibytes.
//
// Every process maps the region at its own address, so everything inside is
// a 32-bit little-endian offset from the region's start:
//
//   0        top: first never-used byte of the pool (kPoolOffset when new)
//   4        slot table: one word per descriptor, 1 = in use, 0 = free
//   20484    5120 descriptors of 20 bytes: prev, next, data, pages, id
//   122884   80 reserved bytes
//   122964   the pool, carved upwards from here
//
// Descriptors 0 to 3 are the sentinels of two doubly linked lists (free list
// head and tail, used list head and tail); a block's handle is the offset of
// its descriptor. A free block has id -1.
//
// Thread contract: none of its own. A Heap is a view over the bytes; callers
// serialise every operation that changes or walks the region (the manager
// holds the named mutex). IsValid, DataOffset and IdOf read single words and
// may run while another thread or process changes the region.
//
// Robustness: the heap never writes outside the metadata (offsets below
// kPoolOffset), whatever the region holds. Every walk is bounded and every
// link is checked before it is followed or written; a walk that meets a
// broken structure rebuilds it (Recover) and retries once. Writes are ordered
// so that a process dying at any point leaves a state Recover turns into a
// sound heap again: a block counts as in use exactly when its id is not -1,
// and Alloc stores the id last, Free clears it first.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::shm {

inline constexpr uint32_t kRegionSize = 5365844;
inline constexpr uint32_t kTopOffset = 0;
inline constexpr uint32_t kSlotTableOffset = 4;
inline constexpr uint32_t kSlotCount = 5120;
inline constexpr uint32_t kDescriptorTableOffset = 20484;
inline constexpr uint32_t kDescriptorSize = 20;
inline constexpr uint32_t kReservedOffset = 122884;
inline constexpr uint32_t kReservedSize = 80;
inline constexpr uint32_t kPoolOffset = 122964;
inline constexpr uint32_t kPoolSize = 5242880;
inline constexpr uint32_t kPageSize = 1024;
// Carving from the top stops where top + request would reach this value. It
// is compared with top, an offset from the region's start, so the last
// 122964 bytes of the pool are never carved; kept as the other processes of
// the product carve the same region.
inline constexpr uint32_t kCarveLimit = 0x500000;

// Descriptor fields (byte offsets inside a descriptor).
inline constexpr uint32_t kPrevField = 0;
inline constexpr uint32_t kNextField = 4;
inline constexpr uint32_t kDataField = 8;
inline constexpr uint32_t kPagesField = 12;
inline constexpr uint32_t kIdField = 16;

// Sentinel slots.
inline constexpr uint32_t kFreeHead = 0;
inline constexpr uint32_t kFreeTail = 1;
inline constexpr uint32_t kUsedHead = 2;
inline constexpr uint32_t kUsedTail = 3;
inline constexpr uint32_t kFirstBlockSlot = 4;

inline constexpr int32_t kFreeId = -1;

constexpr uint32_t DescriptorOffset(uint32_t slot) { return kDescriptorTableOffset + kDescriptorSize * slot; }
constexpr uint32_t SlotWordOffset(uint32_t slot) { return kSlotTableOffset + 4 * slot; }

static_assert(kSlotTableOffset + 4 * kSlotCount == kDescriptorTableOffset);
static_assert(DescriptorOffset(kSlotCount) == kReservedOffset);
static_assert(kReservedOffset + kReservedSize == kPoolOffset);
static_assert(kPoolOffset + kPoolSize == kRegionSize);
static_assert(std::endian::native == std::endian::little, "the region's words are little-endian");

// Points inside an operation where a test may stop it, as a process killed
// there would (see SetHookForTesting).
enum class HookPoint {
  kTakeUnlinked,   // Alloc: the block is off the free list, not yet on the used list
  kCarved,         // Alloc: top raised, the new descriptor not yet listed
  kSplit,          // Alloc: the remainder listed as free, the block not yet shrunk
  kFreeUnlinked,   // Free: id cleared, the block off the used list
  kMergeUnlinked,  // Free: two neighbours unlinked, not yet joined
};
using HookFn = void (*)(HookPoint);
// Test-only: `hook` runs at every hook point of every Heap of the process
// (null: none). It may throw or end the process.
void SetHookForTesting(HookFn hook);

struct BlockInfo {
  uint32_t handle = 0;  // descriptor offset
  uint32_t data = 0;
  uint32_t pages = 0;
  int32_t id = 0;
  bool operator==(const BlockInfo&) const = default;
};

// What Recover found and did.
struct RecoveryReport {
  bool consistent = false;     // the structure checked out; nothing changed
  std::string problem;         // the first fault Check found
  uint32_t used_kept = 0;      // blocks still in use after the rebuild
  uint32_t used_dropped = 0;   // descriptors marked in use but broken or overlapping
  uint32_t free_blocks = 0;    // free blocks made from the gaps
  uint32_t pages_leaked = 0;   // gap pages left out for want of a descriptor
};

class Heap {
 public:
  // `base` is the region's first byte, kRegionSize bytes, 4-byte aligned.
  explicit Heap(void* base) : base_(static_cast<uint8_t*>(base)) {}

  // Lays out a fresh region: top, empty slot table, the four sentinels.
  void Initialise();

  // A block of at least `bytes` bytes (whole pages) tagged with `id`; 0 for
  // 0 bytes, for id -1, and when no space or descriptor is left.
  uint32_t Alloc(uint64_t bytes, uint32_t id);
  // Frees the block of `handle` and joins it with free neighbours. Handles
  // that are not a block's descriptor, or a free block, change nothing
  // (false).
  bool Free(uint32_t handle);
  // The first block on the used list (allocation order) with `id`; 0 when
  // `id` is 0 or negative as a signed value, or not found.
  uint32_t FindById(uint32_t id);

  // A block's descriptor: a descriptor offset of a block slot (not a
  // sentinel, not past the table), slot in use, id not negative.
  bool IsValid(uint32_t handle) const;
  // The block's data offset when valid and its bytes lie inside the pool,
  // else 0.
  uint32_t DataOffset(uint32_t handle) const;
  // The block's id when valid, else 0.
  uint32_t IdOf(uint32_t handle) const;

  // Full check: top, sentinels, both lists (links, slot words, ids, ranges),
  // no overlaps, no two free neighbours, the blocks cover the pool up to top.
  bool Check(std::string* why) const;
  // Leaves a consistent region untouched; otherwise keeps every sound,
  // non-overlapping block in use (used-list order first, then any found only
  // in the table) and rebuilds the free list and top from the gaps.
  RecoveryReport Recover();
  // Recoveries this Heap object ran by itself after meeting a broken list,
  // and the report of the last one.
  int recoveries() const { return recoveries_; }
  const RecoveryReport& last_recovery() const { return last_recovery_; }

  // The blocks of a list in list order; false when the list is broken.
  bool ReadList(bool used, std::vector<BlockInfo>* out) const;
  uint32_t Top() const { return Load(kTopOffset); }
  uint32_t SlotWord(uint32_t slot) const { return Load(SlotWordOffset(slot)); }

 private:
  uint32_t Load(uint32_t offset) const;
  void Store(uint32_t offset, uint32_t value);
  uint32_t Field(uint32_t desc, uint32_t field) const { return Load(desc + field); }
  void SetField(uint32_t desc, uint32_t field, uint32_t value) { Store(desc + field, value); }

  // Any descriptor offset (sentinels included) inside the table.
  static bool IsDescriptor(uint32_t offset);
  // A free-list node that can be handed out: slot in use, id -1, range
  // inside the pool below top.
  bool SoundFreeNode(uint32_t desc, uint64_t top) const;
  bool TopIsSound(uint64_t top) const;

  uint32_t TakeSlot();
  void ReleaseSlot(uint32_t desc);
  bool Unlink(uint32_t desc);
  bool InsertBefore(uint32_t tail, uint32_t desc);

  uint32_t TryAlloc(uint64_t pages, uint32_t id);
  uint32_t Take(uint32_t desc, uint32_t id);
  void Merge(uint32_t desc);
  uint32_t TryFindById(uint32_t id);
  void RecoverAfterFault();

  uint8_t* base_;
  bool fault_ = false;
  int recoveries_ = 0;
  RecoveryReport last_recovery_;
};

}  // namespace qv::shm
