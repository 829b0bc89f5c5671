/*
 * Implements the POSIX side of the file-system calls declared in fs.h. Most calls use lstat so
 * links are reported or removed rather than followed. Small path helpers split and join
 * byte-string paths, and they feed the recursive copy, remove and trash routines. Every write of a
 * target goes to a temporary file beside it and is then renamed over it. WriteFileAtomically pairs
 * CreateTempFile, which holds an flock on each new temporary, with RemoveStaleTempFiles, which
 * deletes only old temporaries that no process still locks. MoveToTrash first reserves a name by
 * creating the .trashinfo file, then renames the entry, and deletes for good only on EXDEV.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qv::platform {
namespace {

// Stops at one character so a root path keeps its slash: "a/b//" becomes "a/b" and "///" becomes
// "/".
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "a/b/" gives "b" and "file" gives "file"; "/" gives an empty string, because the only slash sits
// at index 0.
std::string BaseName(const std::string& path) {
  std::string p = StripTrailingSlashes(path);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A name with no slash gives "."; "/a" gives "/"; "a/b/" gives "a".
std::string ParentOf(const std::string& path) {
  std::string p = StripTrailingSlashes(path);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

bool IsHiddenName(const std::string& name) {
  return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

// An empty dir yields "/name", a path from the root.
std::string Join(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Closes the descriptor on scope exit unless it is negative. A caller that closes the descriptor
// itself sets fd to -1 so it is not closed twice.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// Loops over partial writes and retries EINTR. Any other error returns false and leaves errno as
// write set it. A size of zero succeeds without a call.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// rename() that never replaces an existing target.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  // With RENAME_NOREPLACE, an existing target fails atomically with EEXIST.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL or ENOSYS are taken to mean the flag or the call is unsupported; any other errno is
  // returned to the caller as it is.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: best effort.
  struct stat st{};
  // lstat, so even a dangling link at the target counts as taken; errno is set to the same EEXIST
  // that renameat2 would give.
  if (lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

// Deletes an entry and, for a real directory, everything below it; links are
// removed, never followed.
bool RemoveTree(const std::string& path) {
  struct stat st{};
  // A missing entry counts as removed, so removing it twice still succeeds.
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  // lstat means a link to a directory is unlinked here and never descended into.
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
  std::vector<DirEntry> entries;
  if (!ListDirectory(path, &entries)) return false;
  bool ok = true;
  // The recursion is evaluated before `ok`, so every child is tried after a failure; rmdir runs
  // only if all children went.
  for (const DirEntry& e : entries) ok = RemoveTree(Join(path, e.name)) && ok;
  return ok && rmdir(path.c_str()) == 0;
}

// Only absolute variables are used; an empty result means no trash, which MoveToTrash treats like
// another file system.
std::string TrashHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return StripTrailingSlashes(xdg) + "/Trash";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::string();
  return StripTrailingSlashes(home) + "/.local/share/Trash";
}

// Calls mkdir on each prefix that ends before a slash, then on the whole path: "/a/b" tries "/a"
// and then "/a/b". EEXIST is accepted at every level.
bool MakeDirs(const std::string& path, mode_t mode) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Percent-encodes a path for the Path= key of a .trashinfo file.
std::string TrashInfoPath(const std::string& path) {
  // Keeps unreserved characters, sub-delimiters, '/', ':' and '@'; every other byte becomes %XX in
  // upper case, for example a space becomes "%20".
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::strchr("/-_.~!$&'()*+,;=:@", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Recreates `from` at `to`. Links become links, and regular files are copied over what is there.
// Directories merge into an existing directory, and the copy stops at the first child that fails.
bool CopyTreeInto(const std::string& from, const std::string& to) {
  struct stat st{};
  if (lstat(from.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    // One byte is kept for the NUL that readlink does not write, plus room in case the link
    // changed since lstat.
    std::vector<char> target(static_cast<size_t>(st.st_size) + 1 + 4096);
    ssize_t n = readlink(from.c_str(), target.data(), target.size() - 1);
    if (n < 0) return false;
    target[static_cast<size_t>(n)] = '\0';
    struct stat existing{};
    if (lstat(to.c_str(), &existing) == 0) {
      if (S_ISDIR(existing.st_mode) || unlink(to.c_str()) != 0) return false;
    }
    return symlink(target.data(), to.c_str()) == 0;
  }
  if (S_ISREG(st.st_mode)) return CopyFile(from, to, false);
  if (!S_ISDIR(st.st_mode)) return true;  // devices, pipes, sockets are not copied
  // Takes the source's permission bits; an existing directory at `to` (links followed) is merged
  // into instead of failing.
  if (mkdir(to.c_str(), st.st_mode & 07777) != 0) {
    struct stat existing{};
    if (errno != EEXIST || stat(to.c_str(), &existing) != 0 || !S_ISDIR(existing.st_mode)) return false;
  }
  std::vector<DirEntry> entries;
  if (!ListDirectory(from, &entries)) return false;
  for (const DirEntry& e : entries) {
    if (!CopyTreeInto(Join(from, e.name), Join(to, e.name))) return false;
  }
  return true;
}

// Empty for a missing path or any error, and callers use that as their failure test.
std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> p(realpath(path.c_str(), nullptr), &free);
  return p ? std::string(p.get()) : std::string();
}

}  // namespace

// lstat first to learn whether the entry is a link, then stat for what it points to. A dangling
// link keeps the link's own stat, so it reports is_dir false, read_only false and system false.
bool GetFileInfo(const std::string& path, FileInfo* info) {
  struct stat st{};
  if (path.empty() || lstat(path.c_str(), &st) != 0) return false;
  FileInfo fi;
  fi.is_symlink = S_ISLNK(st.st_mode);
  if (fi.is_symlink) {
    struct stat target{};
    if (stat(path.c_str(), &target) == 0) st = target;
  }
  fi.is_dir = S_ISDIR(st.st_mode);
  fi.hidden = IsHiddenName(BaseName(path));
  // A link's own mode bits are not checked: a dangling link is never read-only.
  fi.read_only = (st.st_mode & S_IWUSR) == 0 && !S_ISLNK(st.st_mode);
  fi.system = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
  fi.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  if (info != nullptr) *info = fi;
  return true;
}

// A missing path or a failing stat returns the default stamp: exists false, settled true.
FileStamp GetFileStamp(const std::string& path) {
  FileStamp stamp;
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return stamp;
  auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  stamp.exists = true;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.modified_ns = ns(st.st_mtim);
  stamp.changed_ns = ns(st.st_ctim);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  constexpr int64_t kSettle = 1000000000;
  // Example: now is 10.5 s and the later of mtime and ctime is 10.0 s, so 0.5e9 < 1e9 and the
  // stamp is unsettled. ctime counts because chmod and rename change it but not mtime. A time in
  // the future is also unsettled.
  stamp.settled = ns(now) - std::max(stamp.modified_ns, stamp.changed_ns) >= kSettle;
  return stamp;
}

bool CreatePrivateFile(const std::string& path) {
  // With O_CREAT|O_EXCL any existing entry, a link included, fails with EEXIST and so counts as
  // taken.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno == EEXIST;
}

bool EntryExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

bool CreateDirectory(const std::string& path, bool* already_exists) {
  bool ok = mkdir(path.c_str(), 0700) == 0;
  // errno is read straight after mkdir; on success already_exists is false.
  if (already_exists != nullptr) *already_exists = !ok && errno == EEXIST;
  return ok;
}

bool RemoveDirectory(const std::string& path) { return rmdir(path.c_str()) == 0; }

bool RemoveFile(const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  // Links skip the read-only test, as in GetFileInfo.
  if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return false;
  return unlink(path.c_str()) == 0;
}

bool ClearReadOnly(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return false;
  if ((st.st_mode & S_IWUSR) != 0) return true;
  // Follows links, keeps every other mode bit, and skips chmod when the owner can already write.
  return chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool CopyFile(const std::string& from, const std::string& to, bool fail_if_exists) {
  if (from.empty() || to.empty()) return false;
  FdCloser src{open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (src.fd < 0) return false;
  struct stat st{};
  if (fstat(src.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Checked early so no temporary is made in vain; RenameNoReplace below still catches a target
  // created in between.
  if (fail_if_exists && EntryExists(to)) return false;

  // The temporary is in the target's directory so the final rename stays on one file system;
  // mkostemp fills in the X's and creates it 0600.
  std::string tmp = to + ".qvcopy-XXXXXX";
  FdCloser dst{mkostemp(tmp.data(), O_CLOEXEC)};
  if (dst.fd < 0) return false;
  bool ok = true;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = read(src.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!WriteAll(dst.fd, buf.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  // The source's mode is set before the rename, so the target never appears with the temporary's
  // 0600.
  ok = ok && fchmod(dst.fd, st.st_mode & 07777) == 0;
  // close is checked because a write error can surface only there; dst.fd is then set to -1 so
  // FdCloser skips it.
  ok = close(dst.fd) == 0 && ok;
  dst.fd = -1;
  if (ok) ok = fail_if_exists ? RenameNoReplace(tmp, to) : rename(tmp.c_str(), to.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

// A rename that fails for any reason other than EXDEV is final. Across file systems only a regular
// file (lstat, so not a link) is copied without replacing. If the source cannot then be unlinked,
// the copy is removed again.
bool MoveFile(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
  if (RenameNoReplace(from, to)) return true;
  if (errno != EXDEV) return false;
  struct stat st{};
  if (lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!CopyFile(from, to, true)) return false;
  if (unlink(from.c_str()) != 0) {
    unlink(to.c_str());
    return false;
  }
  return true;
}

bool CopyTree(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
  struct stat src{};
  if (lstat(from.c_str(), &src) != 0) return false;
  struct stat dst{};
  std::string target = to;
  // Example: from "/x/photos" and to the existing directory "/backup" give "/backup/photos";
  // otherwise `to` itself is the copy.
  if (stat(to.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode)) target = Join(to, BaseName(from));
  if (S_ISDIR(src.st_mode)) {
    // A folder copied into itself would grow for ever. The target's parents
    // may not exist yet: judge by the nearest one that does.
    std::string real_from = RealPath(from);
    std::string parent = ParentOf(target);
    std::string real_parent = RealPath(parent);
    // Example: from "/x/photos" and target "/x/photos/sub/copy" with no "sub" yet: "/x/photos/sub"
    // does not resolve, "/x/photos" does, and it equals real_from, so the copy is refused.
    while (real_parent.empty() && parent != "/" && parent != ".") {
      parent = ParentOf(parent);
      real_parent = RealPath(parent);
    }
    if (real_from.empty() || real_parent.empty() || real_from == "/") return false;
    // "/" is appended so "/x/photos2" is not taken as lying inside "/x/photos".
    if (real_parent == real_from || real_parent.rfind(real_from + "/", 0) == 0) return false;
  }
  // Missing parents of the target are created (umask applies); the source is passed without
  // trailing slashes.
  if (!MakeDirs(ParentOf(target), 0777)) return false;
  return CopyTreeInto(StripTrailingSlashes(from), target);
}

bool MoveToTrash(const std::string& path) {
  struct stat st{};
  if (path.empty() || lstat(path.c_str(), &st) != 0) return false;
  std::string name = BaseName(path);
  // Only the parent is resolved, so a link is trashed itself rather than its target; `original` is
  // the absolute path that Path= records.
  std::string real_parent = RealPath(ParentOf(path));
  std::string trash = TrashHome();
  // BaseName of "/" is empty, so the root is refused here.
  if (name.empty() || name == "/" || name == "." || name == ".." || real_parent.empty()) return false;
  std::string original = real_parent == "/" ? "/" + name : real_parent + "/" + name;

  // Starting at EXDEV means no trash home, or trash folders that cannot be made, lead to the
  // deletion at the end.
  int err = EXDEV;
  if (!trash.empty() && MakeDirs(trash + "/files", 0700) && MakeDirs(trash + "/info", 0700)) {
    // The info file reserves the name in the trash; a clash gets a number.
    for (int i = 1; i < 10000; ++i) {
      // Tried in turn: "a.txt", "a.txt.2", "a.txt.3" and so on, up to "a.txt.9999".
      std::string trashed = i == 1 ? name : name + "." + std::to_string(i);
      std::string info = trash + "/info/" + trashed + ".trashinfo";
      // The exclusive create is the reservation: EEXIST moves on to the next number, and any other
      // error gives up.
      FdCloser fd{open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
      if (fd.fd < 0) {
        if (errno == EEXIST) continue;
        return false;
      }
      char date[32] = {};
      time_t now = time(nullptr);
      tm local{};
      localtime_r(&now, &local);
      // Local time with no zone, in the form the trash info format uses.
      strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
      std::string text = "[Trash Info]\nPath=" + TrashInfoPath(original) + "\nDeletionDate=" + date + "\n";
      if (!WriteAll(fd.fd, text.data(), text.size())) {
        unlink(info.c_str());
        return false;
      }
      // On failure the reservation is removed. EEXIST in files/ tries the next number, and any
      // other errno, EXDEV included, ends the loop.
      if (RenameNoReplace(original, trash + "/files/" + trashed)) return true;
      err = errno;
      unlink(info.c_str());
      if (err != EEXIST) break;
    }
  }
  // Only an entry the trash cannot take (another file system, or no trash at
  // all) is deleted for good; any other failure leaves it in place.
  if (err != EXDEV) return false;
  return RemoveTree(original);
}

bool CanCreateFileIn(const std::string& dir) {
  if (dir.empty()) return false;
  // If "0.txt" exists, mkostemp draws a unique name beside it instead, so the existing file is
  // never opened; the probe is removed at once.
  std::string probe = Join(dir, "0.txt");
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    probe += ".XXXXXX";
    fd = mkostemp(probe.data(), O_CLOEXEC);
  }
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

// Appends to `entries` without clearing it, and a null pointer just tests that the directory
// opens. When d_type is unknown, lstat decides, and an entry it cannot stat is skipped. Anything
// neither link nor directory counts as a file, and a link is followed only to fill is_dir.
bool ListDirectory(const std::string& dir, std::vector<DirEntry>* entries) {
  if (dir.empty()) return false;
  struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
  if (!d) return false;
  while (dirent* de = readdir(d.get())) {
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name = name;
    e.hidden = IsHiddenName(name);
    unsigned char type = de->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st{};
      if (lstat(Join(dir, name).c_str(), &st) != 0) continue;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    e.is_symlink = type == DT_LNK;
    if (e.is_symlink) {
      struct stat st{};
      e.is_dir = stat(Join(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    } else {
      e.is_dir = type == DT_DIR;
    }
    if (entries != nullptr) entries->push_back(std::move(e));
  }
  return true;
}

// Block counts times the fragment size: 1000 blocks of 4096 bytes give 4,096,000.
bool GetSpaceInfo(const std::string& path, SpaceInfo* info) {
  struct statvfs vfs{};
  if (path.empty() || statvfs(path.c_str(), &vfs) != 0) return false;
  if (info != nullptr) {
    info->available = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    info->total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    info->free = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
  }
  return true;
}

// Reads to end of file in 64 KiB chunks and retries EINTR; an empty file gives an empty string,
// not nullopt.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

namespace {

// 16 hex digits nobody can guess, so a name cannot be taken in advance.
std::string RandomSuffix() {
  uint64_t r = 0;
  // If getrandom cannot fill all eight bytes, the time, pid and a process-wide counter are mixed,
  // and the counter makes two such draws in one process differ. %016llx pads with zeros, so there
  // are always 16 lowercase digits.
  if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    static std::atomic<uint64_t> counter{0};
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    r = (static_cast<uint64_t>(ts.tv_nsec) << 20) ^ static_cast<uint64_t>(ts.tv_sec) ^
        (static_cast<uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(r));
  return hex;
}

// Lowercase only, matching the %llx output; an empty string passes, so callers check the length
// first.
bool AllHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A temporary's name after its prefix: 16 hex digits, or "<pid>.<counter>"
// as earlier versions named them.
bool IsTempSuffix(std::string_view rest) {
  // Example: 16 lowercase hex digits pass; "1234.7" passes; "1234." and "1.2.3" fail, because the
  // part after the first dot must be all digits.
  if (rest.size() == 16 && AllHex(rest)) return true;
  size_t dot = rest.find('.');
  return dot != std::string_view::npos && AllDigits(rest.substr(0, dot)) && AllDigits(rest.substr(dot + 1));
}

}  // namespace

// Draws up to 64 names and redraws only on EEXIST; any other open error returns -1 with open's
// errno. O_NOFOLLOW keeps a planted link from being opened.
int CreateTempFile(const std::string& prefix, unsigned mode, std::string* path) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = prefix + RandomSuffix();
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      // Held until the descriptor is closed: a temporary nobody holds is stale.
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      if (path != nullptr) *path = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

void RemoveStaleTempFiles(const std::string& prefix) {
  size_t slash = prefix.rfind('/');
  // Example: "/d/n.tmp." gives dir "/d/" and base "n.tmp."; "x.tmp." gives dir "." and names
  // opened relative to the working directory.
  const std::string dir = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  std::vector<DirEntry> entries;
  if (!ListDirectory(dir, &entries)) return;
  const time_t now = ::time(nullptr);
  for (const DirEntry& e : entries) {
    if (e.is_dir || e.is_symlink || e.name.size() <= base.size() || e.name.compare(0, base.size(), base) != 0 ||
        !IsTempSuffix(std::string_view(e.name).substr(base.size()))) {
      continue;
    }
    const std::string full = (slash == std::string::npos ? "" : dir) + e.name;
    // O_NONBLOCK keeps a pipe of a matching name from blocking the open; O_NOFOLLOW refuses links.
    int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // The age comes from the opened file. A granted non-blocking lock proves no writer holds it.
    // lstat must still show the same device and inode, so the name is unlinked only if it still
    // refers to the file that was opened. Closing releases the lock.
    if (fd < 0) continue;
    struct stat held{}, named{};
    // Young files are left alone: a writer may not have locked its new file
    // yet. Nobody holding the lock means the writer is gone.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && now - held.st_mtime >= kStaleTempAge &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(full.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      ::unlink(full.c_str());
    }
    ::close(fd);
  }
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
  std::string target = path;
  char real[PATH_MAX];
  struct stat st{};
  bool exists = ::stat(path.c_str(), &st) == 0;
  // An existing path is resolved so a link stays a link and its target is replaced; a new path is
  // used as given.
  if (exists && ::realpath(path.c_str(), real) != nullptr) target = real;

  const std::string prefix = target + ".tmp.";
  std::string tmp;
  int fd = CreateTempFile(prefix, 0600, &tmp);
  if (fd < 0) return false;
  // A new file keeps CreateTempFile's 0600; an existing file's mode is copied onto the temporary.
  bool ok = !exists || ::fchmod(fd, st.st_mode & 07777) == 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // fsync runs before the rename so the name never switches to contents not yet on disk.
  if (ok && ::fsync(fd) != 0) ok = false;
  // Renamed while still locked, so a cleaner never takes it for stale.
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) ok = false;
  // After a successful rename the temporary name no longer exists, so it is unlinked only on
  // failure.
  if (!ok) ::unlink(tmp.c_str());
  // A failing close makes the call return false even when the rename has already replaced the
  // target.
  if (::close(fd) != 0) ok = false;
  // The sweep runs on success and on failure, after this call's own temporary is renamed or
  // removed.
  RemoveStaleTempFiles(prefix);
  return ok;
}

}  // namespace qv::platform
