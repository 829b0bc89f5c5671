// Benchmark baseline for the shared memory manager: the least a shared
// allocator can cost. A mapped file, a robust process-shared mutex at its
// start and a bump pointer, nothing else. Built into benchmarks only.
#pragma once

#include <cstdint>
#include <string>

namespace qv::platform::bench {

class BumpArena {
 public:
  // Creates (replaces) `path` with `size` bytes and maps it shared.
  BumpArena(const std::string& path, uint32_t size);
  ~BumpArena();
  BumpArena(const BumpArena&) = delete;
  BumpArena& operator=(const BumpArena&) = delete;

  bool ok() const { return base_ != nullptr; }
  // Under the mutex: the current top, moved up by `bytes` rounded to 1 KiB;
  // 0 when full.
  uint32_t Alloc(uint32_t bytes);
  // Under the mutex: lowers the top when the block is the last one.
  void Free(uint32_t offset, uint32_t bytes);
  void* At(uint32_t offset) const { return base_ + offset; }

 private:
  struct Header;
  uint8_t* base_ = nullptr;
  uint32_t size_ = 0;
  std::string path_;
};

}  // namespace qv::platform::bench
