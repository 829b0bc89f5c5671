#include "platform/append_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace qv::platform {

bool AppendFile::Open(const std::string& path) {
  Close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  return fd_ >= 0;
}

bool AppendFile::Write(std::string_view bytes) {
  if (fd_ < 0) return false;
  // Where the file ends now: under the callers' lock nobody else appends, so
  // a partial line can be cut off again.
  const off_t start = ::lseek(fd_, 0, SEEK_END);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (done > 0 && start >= 0) {
        while (::ftruncate(fd_, start) != 0 && errno == EINTR) {
        }
      }
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void AppendFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace qv::platform
