// The sizes of the blocks PX_AllocateCallCenter handed out, so that a reply
// is never sent past the end of its block and a pointer that did not come
// from there is known as such (size 0).
//
// Thread contract: any thread. Every message crossing processes records one
// block and forgets one on each side, so recording allocates nothing: an
// open-addressing table (linear probing, deletion by shifting the run back)
// that grows by doubling and is never more than half full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace hubwire {

class BlockSizes {
 public:
  // False only when the table could not grow (out of memory).
  bool Add(const void* block, size_t size);
  // 0 for a pointer that is not a recorded block.
  size_t Size(const void* block);
  void Remove(const void* block);
  size_t count();

 private:
  struct Slot {
    const void* block;  // nullptr = empty
    size_t size;
  };
  size_t Home(const void* block) const {
    // Fibonacci hashing of the address without its alignment bits.
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15ull) & (slots_.size() - 1);
  }
  // The slot holding `block`, or the empty slot ending its run.
  size_t Probe(const void* block) const;
  bool Grow();

  std::mutex lock_;
  std::vector<Slot> slots_;  // a power of two long, or empty
  size_t used_ = 0;
};

}  // namespace hubwire
