/*
 * Keeps a table from block address to size, guarded by one mutex. Add, Size and Remove each find a
 * slot with Probe, which walks the run of linear probing from the address's home slot. Add grows
 * the table first so that it stays at most half full, which means Probe always meets an empty
 * slot. Remove closes the gap it leaves by shifting entries back, so no tombstones are needed.
 */
#include "hub/block_sizes.h"

#include <new>

namespace hubwire {

size_t BlockSizes::Probe(const void* block) const {
  const size_t mask = slots_.size() - 1;
  size_t i = Home(block);
  while (slots_[i].block != nullptr && slots_[i].block != block) i = (i + 1) & mask;
  return i;
}

bool BlockSizes::Grow() {
  std::vector<Slot> old;
  try {
    old.assign(slots_.empty() ? 64 : slots_.size() * 2, Slot{nullptr, 0});
  } catch (const std::bad_alloc&) {
    return false;
  }
  old.swap(slots_);
  for (const Slot& s : old) {
    if (s.block != nullptr) slots_[Probe(s.block)] = s;
  }
  return true;
}

bool BlockSizes::Add(const void* block, size_t size) {
  if (block == nullptr) return true;
  std::lock_guard<std::mutex> g(lock_);
  // The table grows before it would pass half full. Example: with 64 slots and 31 used, a 32nd
  // entry gives 2*32 = 64, which is not above 64, so there is no growth. A 33rd entry gives 66, so
  // the table doubles to 128. An empty table grows to 64 at once.
  if (2 * (used_ + 1) > slots_.size() && !Grow()) return false;
  Slot& s = slots_[Probe(block)];
  if (s.block == nullptr) ++used_;
  s = Slot{block, size};
  return true;
}

size_t BlockSizes::Size(const void* block) {
  if (block == nullptr) return 0;
  std::lock_guard<std::mutex> g(lock_);
  if (slots_.empty()) return 0;
  const Slot& s = slots_[Probe(block)];
  return s.block != nullptr ? s.size : 0;
}

void BlockSizes::Remove(const void* block) {
  if (block == nullptr) return;
  std::lock_guard<std::mutex> g(lock_);
  if (slots_.empty()) return;
  const size_t mask = slots_.size() - 1;
  size_t hole = Probe(block);
  if (slots_[hole].block == nullptr) return;
  --used_;
  // Shift later members of the run back into the hole when their home does
  // not lie (cyclically) between the hole and them, so that every entry
  // stays reachable from its home without tombstones.
  for (size_t j = (hole + 1) & mask; slots_[j].block != nullptr; j = (j + 1) & mask) {
    const size_t home = Home(slots_[j].block);
    // Example in 8 slots with the hole at 6 and the entry at 1 after wrapping: a home of 7 lies
    // between them, so the entry stays. A home of 3 does not, so the entry moves into slot 6.
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    slots_[hole] = slots_[j];
    hole = j;
  }
  slots_[hole] = Slot{nullptr, 0};
}

size_t BlockSizes::count() {
  std::lock_guard<std::mutex> g(lock_);
  return used_;
}

}  // namespace hubwire
