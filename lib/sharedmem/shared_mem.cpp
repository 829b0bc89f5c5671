#include "QVLib/SharedMem.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "lib/sharedmem/shared_heap.h"
#include "lib/sharedmem/shared_mem_testing.h"
#include "platform/named_mutex.h"
#include "platform/shared_region.h"

namespace QVLib {
namespace {

using qv::platform::LockResult;
using qv::shm::Heap;

constexpr char kMutexName[] = "QV_SHARED_MEM_MUTEX";
constexpr char kMappingName[] = "QV_SHARED_MEM_FILEMAPPING";

// This process's view of the region. Never destroyed: blocks handed out stay
// reachable by every thread until the process ends.
struct Attachment {
  std::mutex attach_lock;  // two threads attaching at once make one attach
  std::atomic<uint8_t*> base{nullptr};
  qv::platform::NamedMutex mutex;
  qv::platform::SharedRegion region;
  bool created = false;
  std::atomic<int> repairs{0};
};

Attachment& State() {
  static Attachment* state = new Attachment();
  return *state;
}

void Report(const char* cause, const qv::shm::RecoveryReport& report) {
  if (report.consistent) return;
  State().repairs.fetch_add(1, std::memory_order_relaxed);
  std::fprintf(stderr,
               "QVLib shared memory: %s: %s; rebuilt with %u blocks in use (%u dropped), %u free blocks, "
               "%u pages lost\n",
               cause, report.problem.c_str(), report.used_kept, report.used_dropped, report.free_blocks,
               report.pages_leaked);
}

// A heap operation may have met a broken list and rebuilt it on its own.
void ReportRepairs(const Heap& heap) {
  if (heap.recoveries() > 0) Report("damaged lists met", heap.last_recovery());
}

// Maps the region once per process; null when it cannot be had.
uint8_t* Attach() {
  Attachment& a = State();
  if (uint8_t* base = a.base.load(std::memory_order_acquire)) return base;
  std::lock_guard<std::mutex> guard(a.attach_lock);
  if (uint8_t* base = a.base.load(std::memory_order_acquire)) return base;
  if (!a.mutex.IsOpen() && a.mutex.Open(kMutexName) != 0) return nullptr;
  LockResult lock = a.mutex.Lock();
  if (lock == LockResult::kFailed) return nullptr;
  // Opening under the mutex: the process that creates the region lays it
  // out before any other process can look at it.
  if (a.region.Open(kMappingName, qv::shm::kRegionSize) != 0 || a.region.size() < qv::shm::kRegionSize) {
    a.region.Close();
    a.mutex.Unlock();
    return nullptr;
  }
  a.created = a.region.created();
  Heap heap(a.region.data());
  if (a.created) {
    heap.Initialise();
  } else if (lock == LockResult::kAbandoned) {
    Report("lock abandoned by a process that died", heap.Recover());
  }
  a.mutex.Unlock();
  auto* base = static_cast<uint8_t*>(a.region.data());
  a.base.store(base, std::memory_order_release);
  return base;
}

// Holds the named mutex for one operation. A lock left by a dead owner means
// a change may have stopped half-way: the region is checked and repaired
// before it is used.
class Locked {
 public:
  Locked() : base_(Attach()) {
    if (base_ == nullptr) return;
    LockResult lock = State().mutex.Lock();
    if (lock == LockResult::kFailed) {
      base_ = nullptr;
    } else if (lock == LockResult::kAbandoned) {
      Heap heap(base_);
      Report("lock abandoned by a process that died", heap.Recover());
    }
  }
  ~Locked() {
    if (base_ != nullptr) State().mutex.Unlock();
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  uint8_t* base() const { return base_; }

 private:
  uint8_t* base_;
};

}  // namespace

int CSharedMemPointer::IsValid() const {
  uint8_t* base = Attach();
  return base != nullptr && Heap(base).IsValid(m_value) ? 1 : 0;
}

void* CSharedMemPointer::GetPtr() const {
  uint8_t* base = Attach();
  if (base == nullptr) return nullptr;
  uint32_t offset = Heap(base).DataOffset(m_value);
  return offset == 0 ? nullptr : base + offset;
}

uint32_t CSharedMemPointer::GetOffset() const {
  uint8_t* base = Attach();
  return base == nullptr ? 0 : Heap(base).DataOffset(m_value);
}

uint32_t CSharedMemPointer::GetId() const {
  uint8_t* base = Attach();
  return base == nullptr ? 0 : Heap(base).IdOf(m_value);
}

CSharedMemPointer CSharedMemMgr::Alloc(uint32_t size, uint32_t id) {
  if (size == 0 || id == 0xFFFFFFFFu) return {};
  Locked locked;
  if (locked.base() == nullptr) return {};
  Heap heap(locked.base());
  CSharedMemPointer result(heap.Alloc(size, id));
  ReportRepairs(heap);
  return result;
}

void CSharedMemMgr::Free(CSharedMemPointer& pointer) {
  if (pointer.GetHandle() == 0) return;
  {
    Locked locked;
    if (locked.base() != nullptr) {
      Heap heap(locked.base());
      heap.Free(pointer.GetHandle());
      ReportRepairs(heap);
    }
  }
  pointer = CSharedMemPointer();
}

CSharedMemPointer CSharedMemMgr::GetMemById(uint32_t id) {
  if (static_cast<int32_t>(id) <= 0) return {};
  Locked locked;
  if (locked.base() == nullptr) return {};
  Heap heap(locked.base());
  CSharedMemPointer result(heap.FindById(id));
  ReportRepairs(heap);
  return result;
}

const qv::platform::SharedRegion* CSharedMemMgr::GetFileMapping() {
  return Attach() != nullptr ? &State().region : nullptr;
}

namespace SharedMemTesting {

void Detach() {
  Attachment& a = State();
  std::lock_guard<std::mutex> guard(a.attach_lock);
  a.base.store(nullptr, std::memory_order_release);
  a.region.Close();
  a.mutex.Close();
  a.created = false;
}

bool AttachCreated() {
  if (Attach() == nullptr) return false;
  std::lock_guard<std::mutex> guard(State().attach_lock);
  return State().created;
}

bool CheckRegion(std::string* why) {
  Locked locked;
  if (locked.base() == nullptr) {
    *why = "not attached";
    return false;
  }
  return Heap(locked.base()).Check(why);
}

void SetHook(qv::shm::HookFn hook) { qv::shm::SetHookForTesting(hook); }

bool LockMutex() { return Attach() != nullptr && State().mutex.Lock() != LockResult::kFailed; }

void UnlockMutex() { State().mutex.Unlock(); }

int Repairs() { return State().repairs.load(std::memory_order_relaxed); }

}  // namespace SharedMemTesting
}  // namespace QVLib
