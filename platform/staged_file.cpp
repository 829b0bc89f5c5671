/*
 * Writes a file under a temporary name beside its final path and renames it into place only after
 * every write succeeded, so the final name holds either its old entry or the whole new file; it
 * also makes private scratch directories. Calls go Open, any number of Write, then Commit or
 * Discard. One failed write sets failed_, which makes every later Write and the Commit fail.
 */
#include "platform/staged_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fs.h"

namespace qv::platform {

StagedFile::~StagedFile() { Discard(); }

bool StagedFile::Open(const std::string& final_path) {
  Discard();
  fd_ = CreateTempFile(final_path + ".tmp", 0666, &temp_path_);
  if (fd_ < 0) {
    temp_path_.clear();
    return false;
  }
  final_path_ = final_path;
  failed_ = false;
  return true;
}

bool StagedFile::Write(const void* data, size_t size) {
  if (fd_ < 0 || failed_) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    // A write cut short by a signal is retried rather than counted as a failure.
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as an error, or the loop could spin forever.
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool StagedFile::Commit() {
  if (fd_ < 0) return false;
  // Only a file that replaces another is flushed first: that is where a
  // crash between rename and write-back could lose the old bytes.
  struct stat st;
  const bool replaces = ::lstat(final_path_.c_str(), &st) == 0;
  // Short-circuit order matters: a failed write skips both the flush and the rename, and a failed
  // flush skips the rename.
  bool ok = !failed_ && (!replaces || ::fsync(fd_) == 0) && ::rename(temp_path_.c_str(), final_path_.c_str()) == 0;
  if (!ok) {
    Discard();
    return false;
  }
  ::close(fd_);
  fd_ = -1;
  temp_path_.clear();
  return true;
}

void StagedFile::Discard() {
  if (fd_ < 0) return;
  ::unlink(temp_path_.c_str());
  ::close(fd_);
  fd_ = -1;
  temp_path_.clear();
}

std::string MakePrivateDirectory(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent;
  if (!pattern.empty() && pattern.back() != '/') pattern += '/';
  pattern += prefix + "XXXXXX";
  // mkdtemp rewrites the six X characters in place, so it needs a writable NUL-terminated copy;
  // "/tmp" and "qv-" give "/tmp/qv-" plus six characters, returned with a trailing "/".
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return "";
  return std::string(buf.data()) + "/";
}

}  // namespace qv::platform
