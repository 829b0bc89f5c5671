#include "platform/named_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/runtime_dir.h"

namespace qv::platform {
namespace {

constexpr uint64_t kMagic = 0x31584554554d5651ull;  // "QVMUTEX1"
constexpr size_t kFileSize = 4096;

// Layout of the mapped file. `magic` is written last, so a file whose
// creator died half-way is initialised again by the next opener.
struct SharedBlock {
  std::atomic<uint64_t> magic;
  char boot_id[48];
  pthread_mutex_t mutex;
};
static_assert(sizeof(SharedBlock) <= kFileSize);

// A mutex file that survived a reboot (runtime folder on a persistent disk)
// may still name an owner thread of the old boot; it is initialised afresh.
const std::string& BootId() {
  static const std::string id = [] {
    std::string text;
    if (FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
      char buf[64] = {};
      if (std::fgets(buf, sizeof buf, f) != nullptr) text = buf;
      std::fclose(f);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.size() >= sizeof(SharedBlock::boot_id)) text.resize(sizeof(SharedBlock::boot_id) - 1);
    return text;
  }();
  return id;
}

bool InitMutex(SharedBlock* block) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0;
  if (ok) {
    std::memset(static_cast<void*>(&block->mutex), 0, sizeof block->mutex);
    ok = pthread_mutex_init(&block->mutex, &attr) == 0;
  }
  pthread_mutexattr_destroy(&attr);
  return ok;
}

}  // namespace

// One mapping per name and process: every NamedMutex of a name shares it,
// and it is never unmapped while a thread of this process holds the lock
// (the thread's robust-lock list points into it).
struct NamedMutex::Mapping {
  std::string path;
  SharedBlock* block = nullptr;
  int refs = 0;
  std::atomic<int> held{0};
};

namespace {

std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}
std::map<std::string, NamedMutex::Mapping*>& Registry() {
  static auto* r = new std::map<std::string, NamedMutex::Mapping*>();
  return *r;
}

}  // namespace

NamedMutex::~NamedMutex() { Close(); }

int NamedMutex::Open(std::string_view name) {
  Close();
  std::string dir = RuntimeDir();
  if (dir.empty()) return errno != 0 ? errno : EACCES;
  std::string path = dir + ObjectFileName("mutex", name);

  std::lock_guard<std::mutex> reg(RegistryLock());
  if (auto it = Registry().find(path); it != Registry().end()) {
    ++it->second->refs;
    shared_ = it->second;
    return 0;
  }

  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  // Openers serialise on the file lock so that exactly one initialises it.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int err = errno;
      ::close(fd);
      return err;
    }
  }
  int err = 0;
  void* addr = MAP_FAILED;
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (st.st_size < static_cast<off_t>(kFileSize) && ::ftruncate(fd, kFileSize) != 0) {
    err = errno;
  } else {
    addr = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) err = errno;
  }
  if (addr != MAP_FAILED) {
    auto* block = static_cast<SharedBlock*>(addr);
    const std::string& boot = BootId();
    bool valid = block->magic.load(std::memory_order_acquire) == kMagic &&
                 std::strncmp(block->boot_id, boot.c_str(), sizeof block->boot_id) == 0;
    if (!valid) {
      block->magic.store(0, std::memory_order_relaxed);
      if (InitMutex(block)) {
        std::memset(block->boot_id, 0, sizeof block->boot_id);
        std::memcpy(block->boot_id, boot.data(), boot.size());
        block->magic.store(kMagic, std::memory_order_release);
      } else {
        err = ENOMEM;
        ::munmap(addr, kFileSize);
        addr = MAP_FAILED;
      }
    }
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  if (addr == MAP_FAILED) return err != 0 ? err : EIO;

  auto* m = new Mapping();
  m->path = path;
  m->block = static_cast<SharedBlock*>(addr);
  m->refs = 1;
  Registry()[path] = m;
  shared_ = m;
  return 0;
}

void NamedMutex::Close() {
  if (shared_ == nullptr) return;
  std::lock_guard<std::mutex> reg(RegistryLock());
  Mapping* m = shared_;
  shared_ = nullptr;
  if (--m->refs > 0 || m->held.load() > 0) return;  // a held mapping stays for reuse
  Registry().erase(m->path);
  ::munmap(m->block, kFileSize);
  delete m;
}

LockResult NamedMutex::Lock() {
  if (shared_ == nullptr) return LockResult::kFailed;
  int rc;
  do {
    rc = pthread_mutex_lock(&shared_->block->mutex);
  } while (rc == EINTR);
  if (rc == 0) {
    shared_->held.fetch_add(1);
    return LockResult::kAcquired;
  }
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&shared_->block->mutex);
    shared_->held.fetch_add(1);
    return LockResult::kAbandoned;
  }
  return LockResult::kFailed;
}

bool NamedMutex::Unlock() {
  if (shared_ == nullptr) return false;
  if (pthread_mutex_unlock(&shared_->block->mutex) != 0) return false;
  shared_->held.fetch_sub(1);
  return true;
}

}  // namespace qv::platform
