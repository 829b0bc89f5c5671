/*
 * Hands out chunks of a file-backed shared mapping by moving a top offset upward, with each size
 * rounded up to 1024 bytes. The header at the start of the mapping holds that offset together with
 * a process-shared robust mutex. Free moves top back only when it releases the newest chunk, so
 * frees done out of reverse order leave their space unused. Alloc and Free require a mapping that
 * was created successfully.
 */
#include "testing/platform/bump_arena_baseline.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace qv::platform::bench {

struct BumpArena::Header {
  pthread_mutex_t mutex;
  uint32_t top;
};

namespace {
// Rounds up to a multiple of 1024: 1 gives 1024, 1024 stays 1024, 1025 gives 2048.
uint32_t Round(uint32_t bytes) { return (bytes + 1023u) & ~1023u; }
}  // namespace

BumpArena::BumpArena(const std::string& path, uint32_t size) : size_(size), path_(path) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::ftruncate(fd, size) == 0) {
    void* addr = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr != MAP_FAILED) base_ = static_cast<uint8_t*>(addr);
  }
  ::close(fd);
  if (base_ == nullptr) return;
  auto* header = new (base_) Header();
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&header->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  // Top starts past the rounded header, so offset 0 is never handed out as a chunk and Alloc can
  // use it to mean failure.
  header->top = Round(sizeof(Header));
}

BumpArena::~BumpArena() {
  if (base_ != nullptr) ::munmap(base_, size_);
  ::unlink(path_.c_str());
}

uint32_t BumpArena::Alloc(uint32_t bytes) {
  auto* header = reinterpret_cast<Header*>(base_);
  // EOWNERDEAD means the previous holder died while holding the lock; marking the mutex consistent
  // keeps it usable, and top is taken as it stands.
  if (pthread_mutex_lock(&header->mutex) == EOWNERDEAD) pthread_mutex_consistent(&header->mutex);
  uint32_t offset = header->top;
  // The sum is done in 64 bits so that offset plus size cannot wrap past size_.
  uint64_t end = uint64_t{offset} + Round(bytes);
  if (end > size_) {
    offset = 0;
  } else {
    header->top = static_cast<uint32_t>(end);
  }
  pthread_mutex_unlock(&header->mutex);
  return offset;
}

void BumpArena::Free(uint32_t offset, uint32_t bytes) {
  auto* header = reinterpret_cast<Header*>(base_);
  if (pthread_mutex_lock(&header->mutex) == EOWNERDEAD) pthread_mutex_consistent(&header->mutex);
  // Example: with top at 3072, Free(2048, 1000) rounds to 1024, and 2048+1024 equals 3072, so top
  // drops to 2048; freeing any older chunk leaves top unchanged.
  if (offset + Round(bytes) == header->top) header->top = offset;
  pthread_mutex_unlock(&header->mutex);
}

}  // namespace qv::platform::bench
