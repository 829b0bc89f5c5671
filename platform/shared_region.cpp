#include "platform/shared_region.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtime_dir.h"

namespace qv::platform {
namespace {

// Two one-byte ranges of the file carry the locks. Open-file-description locks
// belong to the descriptor, not the process, so two objects of one process
// exclude each other like two processes do, and they are released when the
// descriptor closes, also when the process dies.
constexpr off_t kOpenLockByte = 0;  // held exclusively while one Open runs
constexpr off_t kUserLockByte = 1;  // held shared by every user of the region

int SetLock(int fd, off_t byte, short type, bool wait) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Decides under the open lock whether the region is fresh, makes it `size`
// bytes and maps it. Leaves the shared user lock taken on success.
int MapUnderOpenLock(int fd, size_t size, void** data, bool* created) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0 || st.st_nlink != 1) {
    return EACCES;
  }
  int rc = SetLock(fd, kUserLockByte, F_WRLCK, false);
  if (rc == 0) {
    // Nobody holds the region: start its life with zeros of the right size.
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      int err = errno;
      SetLock(fd, kUserLockByte, F_UNLCK, false);
      return err;
    }
    *created = true;
    rc = SetLock(fd, kUserLockByte, F_RDLCK, false);  // converts in place
    if (rc != 0) return rc;
  } else if (rc == EAGAIN || rc == EACCES) {
    if (static_cast<unsigned long long>(st.st_size) < size) return EINVAL;
    rc = SetLock(fd, kUserLockByte, F_RDLCK, false);
    if (rc != 0) return rc;
    *created = false;
  } else {
    return rc;
  }
  void* addr = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (addr == MAP_FAILED) {
    int err = errno;
    SetLock(fd, kUserLockByte, F_UNLCK, false);
    return err;
  }
  *data = addr;
  return 0;
}

}  // namespace

SharedRegion::~SharedRegion() { Close(); }

int SharedRegion::Open(std::string_view name, size_t size) {
  Close();
  if (size == 0) return EINVAL;
  std::string dir = RuntimeDir();
  if (dir.empty()) return errno != 0 ? errno : EACCES;
  std::string path = dir + ObjectFileName("region", name);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return errno;
  int rc = SetLock(fd, kOpenLockByte, F_WRLCK, true);
  if (rc == 0) {
    bool created = false;
    void* data = nullptr;
    rc = MapUnderOpenLock(fd, size, &data, &created);
    SetLock(fd, kOpenLockByte, F_UNLCK, false);
    if (rc == 0) {
      data_ = data;
      size_ = size;
      fd_ = fd;
      created_ = created;
      return 0;
    }
  }
  ::close(fd);
  return rc;
}

void SharedRegion::Close() {
  if (data_ != nullptr) ::munmap(data_, size_);
  if (fd_ >= 0) ::close(fd_);  // drops the user lock: the last one out lets the next opener reset
  data_ = nullptr;
  size_ = 0;
  fd_ = -1;
  created_ = false;
}

}  // namespace qv::platform
