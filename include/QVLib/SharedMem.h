// QVLib shared memory manager: one common heap for all processes of the
// product (of this user). A process allocates a block under a numeric id;
// another finds it by that id or by the block's handle, a plain 32-bit
// number that can travel in a message (an offset inside the region, never an
// address: every process maps the region at its own base).
//
// The heap lives in the shared region "QV_SHARED_MEM_FILEMAPPING" (5365844
// bytes) guarded by the named mutex "QV_SHARED_MEM_MUTEX", both per user. The
// region lives while some process has it mapped; when the last one is gone,
// the next user gets a fresh, empty region. Nothing is unmapped explicitly.
//
// Thread contract: any thread, any process. Alloc, Free and GetMemById run
// under the named mutex; the CSharedMemPointer queries read the block's
// descriptor without it. The contents of blocks are not guarded: writers and
// readers of a block agree on their own protocol.
//
// Ownership: blocks belong to the region, not to a process; they stay until
// some process frees them (or the region ends). CSharedMemPointer owns
// nothing. Handles stay valid until freed; a freed handle may be reused by a
// later allocation.
#pragma once

#include <cstdint>

#include "qv/export.h"

namespace qv::platform {
class SharedRegion;
}

namespace QVLib {

// Handle of a block: the offset of its descriptor in the region, 0 for none.
class QV_EXPORT CSharedMemPointer {
 public:
  CSharedMemPointer() = default;
  CSharedMemPointer(uint32_t value) : m_value(value) {}  // NOLINT: handles arrive as numbers
  CSharedMemPointer(const CSharedMemPointer&) = default;
  CSharedMemPointer& operator=(const CSharedMemPointer&) = default;

  // 1 when the handle names a block in use (a block descriptor whose slot is
  // in use and whose id is not negative), else 0.
  int IsValid() const;
  // The block's address in this process; null when invalid or when the
  // descriptor does not place the block inside the pool.
  void* GetPtr() const;
  // The block's offset in the region; 0 when GetPtr would be null.
  uint32_t GetOffset() const;
  // The block's id; 0 when invalid.
  uint32_t GetId() const;

  // The number to send to another process.
  uint32_t GetHandle() const { return m_value; }
  bool operator==(const CSharedMemPointer&) const = default;

 private:
  uint32_t m_value = 0;
};

class QV_EXPORT CSharedMemMgr {
 public:
  // A new block of at least `size` bytes (whole kibibytes) tagged with `id`.
  // Null for size 0, for id 0xFFFFFFFF (it marks free blocks), and when the
  // pool or the descriptors are used up.
  static CSharedMemPointer Alloc(uint32_t size, uint32_t id);
  // Frees the block and joins it with free neighbours; sets `pointer` to null.
  // Null, invalid and already freed handles change nothing.
  static void Free(CSharedMemPointer& pointer);
  // The first block in allocation order with `id`; null when `id` is 0 or
  // negative as a signed value, or not found.
  static CSharedMemPointer GetMemById(uint32_t id);
  // This process's mapping of the region; null when it cannot be attached.
  static const qv::platform::SharedRegion* GetFileMapping();
};

}  // namespace QVLib
