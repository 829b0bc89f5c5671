#include "platform/local_endpoint.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/little_endian.h"
#include "platform/named_mutex.h"
#include "platform/runtime_dir.h"

namespace qv::platform {
namespace {

// Socket file names stay short so that the runtime folder plus the name fits
// the 108-byte socket path more often; longer names end in a hash.
constexpr size_t kMaxSocketFileName = 64;

int64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t DeadlineFrom(int timeout_ms) { return timeout_ms < 0 ? -1 : NowMs() + timeout_ms; }

// Milliseconds left for poll: -1 without a deadline, 0 when it has passed.
int Remaining(int64_t deadline_ms) {
  if (deadline_ms < 0) return -1;
  int64_t left = deadline_ms - NowMs();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

void CloseFd(std::atomic<int>& fd) {
  int old = fd.exchange(-1);
  if (old >= 0) ::close(old);
}

// The address of socket file `file` in `dir`. A folder too deep for sun_path
// is reached through a descriptor of it, which the caller closes after use.
struct Address {
  sockaddr_un sa{};
  socklen_t len = 0;
  int dir_fd = -1;
  ~Address() {
    if (dir_fd >= 0) ::close(dir_fd);
  }
};

int MakeAddress(const std::string& dir, const std::string& file, Address* a) {
  a->sa.sun_family = AF_UNIX;
  std::string path = dir + file;
  if (path.size() >= sizeof a->sa.sun_path) {
    a->dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (a->dir_fd < 0) return errno;
    path = "/proc/self/fd/" + std::to_string(a->dir_fd) + "/" + file;
    if (path.size() >= sizeof a->sa.sun_path) return ENAMETOOLONG;
  }
  std::memcpy(a->sa.sun_path, path.c_str(), path.size() + 1);
  a->len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return 0;
}

int NewSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

bool PeerCredentials(int fd, int64_t* pid, uint32_t* uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *pid = cred.pid;
  *uid = cred.uid;
  return true;
}

// Connects `fd` to `a`. A full backlog (EAGAIN) is retried until the deadline;
// the kernel offers nothing to wait on for it, so the retry is paced.
int ConnectUntil(int fd, const Address& a, int64_t deadline_ms) {
  for (int pause_ms = 1;; pause_ms = std::min(pause_ms * 2, 20)) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.sa), a.len) == 0) return 0;
    int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN) return err;
    int left = Remaining(deadline_ms);
    if (left == 0) return ETIMEDOUT;
    ::poll(nullptr, 0, left < 0 ? pause_ms : std::min(left, pause_ms));
  }
}

std::string SocketFileName(std::string_view name) { return ObjectFileName("sock", name, kMaxSocketFileName); }

}  // namespace

// --- LocalConnection ---------------------------------------------------------

LocalConnection::~LocalConnection() { Close(); }

LocalConnection::LocalConnection(LocalConnection&& other) noexcept { *this = std::move(other); }

LocalConnection& LocalConnection::operator=(LocalConnection&& other) noexcept {
  if (this != &other) {
    Close();
    fd_.store(other.fd_.exchange(-1));
    peer_pid_ = other.peer_pid_;
    peer_uid_ = other.peer_uid_;
    shut_.store(other.shut_.exchange(false));
  }
  return *this;
}

int LocalConnection::Connect(std::string_view name, int timeout_ms) {
  Close();
  const int64_t deadline = DeadlineFrom(timeout_ms);
  std::string dir = RuntimeDir();
  if (dir.empty()) return errno != 0 ? errno : EACCES;
  Address a;
  if (int rc = MakeAddress(dir, SocketFileName(name), &a); rc != 0) return rc;
  int fd = NewSocket();
  if (fd < 0) return errno;
  int rc = ConnectUntil(fd, a, deadline);
  int64_t pid = 0;
  uint32_t uid = 0;
  if (rc == 0 && !PeerCredentials(fd, &pid, &uid)) rc = errno;
  if (rc == 0 && uid != ::geteuid()) rc = EACCES;  // a listener of another user
  if (rc != 0) {
    ::close(fd);
    return rc;
  }
  peer_pid_ = pid;
  peer_uid_ = uid;
  fd_.store(fd);
  return 0;
}

int LocalConnection::Transfer(void* data, size_t len, bool write, int64_t deadline_ms, size_t* some) {
  auto* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < len) {
    if (shut_.load()) return ECANCELED;
    int fd = fd_.load();
    if (fd < 0) return EBADF;
    ssize_t n = write ? ::send(fd, p + done, len - done, MSG_NOSIGNAL) : ::recv(fd, p + done, len - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      if (some != nullptr) break;
      continue;
    }
    if (n == 0) {  // orderly close (or our own shutdown)
      if (shut_.load()) return ECANCELED;
      return done == 0 ? EPIPE : ECONNRESET;
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      if (shut_.load()) return ECANCELED;
      return err == EPIPE && done > 0 ? ECONNRESET : err;
    }
    pollfd pfd{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    int left = Remaining(deadline_ms);
    if (left == 0) return ETIMEDOUT;
    if (::poll(&pfd, 1, left) == 0 && Remaining(deadline_ms) == 0) return ETIMEDOUT;
  }
  if (some != nullptr) *some = done;
  return 0;
}

int LocalConnection::Write(const void* data, size_t len, int timeout_ms) {
  return Transfer(const_cast<void*>(data), len, true, DeadlineFrom(timeout_ms));
}

int LocalConnection::Read(void* data, size_t len, int timeout_ms) {
  return Transfer(data, len, false, DeadlineFrom(timeout_ms));
}

int LocalConnection::ReadSome(void* data, size_t len, size_t* got, int timeout_ms) {
  *got = 0;
  if (len == 0) return EINVAL;
  if (timeout_ms < 0) {
    // Whoever waits without limit expects to wait (a reply, the next
    // request): sleeping in poll first spares a receive that would find
    // nothing. Shutdown wakes the poll like any other wait.
    pollfd pfd{fd_.load(), POLLIN, 0};
    if (pfd.fd >= 0 && !shut_.load()) ::poll(&pfd, 1, -1);
  }
  return Transfer(data, len, false, DeadlineFrom(timeout_ms), got);
}

int LocalConnection::WriteFrame(const void* data, size_t len, int timeout_ms) {
  if (len > 0xFFFFFFFFu) return EMSGSIZE;
  const int64_t deadline = DeadlineFrom(timeout_ms);
  uint8_t header[4];
  StoreLe32(header, static_cast<uint32_t>(len));
  // Small frames (window messages, replies) leave in one piece: one system
  // call, and the reader never wakes for a header whose body is not there.
  constexpr size_t kSmall = 60;
  if (len <= kSmall) {
    uint8_t whole[4 + kSmall];
    std::memcpy(whole, header, sizeof header);
    if (len > 0) std::memcpy(whole + sizeof header, data, len);
    return Transfer(whole, sizeof header + len, true, deadline);
  }
  if (int rc = Transfer(header, sizeof header, true, deadline); rc != 0) return rc;
  return Transfer(const_cast<void*>(data), len, true, deadline);
}

int LocalConnection::ReadFrame(std::vector<uint8_t>* out, size_t max_len, int timeout_ms) {
  out->clear();
  const int64_t deadline = DeadlineFrom(timeout_ms);
  uint8_t header[4];
  if (int rc = Transfer(header, sizeof header, false, deadline); rc != 0) return rc;
  const size_t len = LoadLe32(header);
  if (len > max_len) return EMSGSIZE;
  out->resize(len);
  int rc = Transfer(out->data(), len, false, deadline);
  if (rc == EPIPE) rc = ECONNRESET;  // the header came, the body did not
  if (rc != 0) out->clear();
  return rc;
}

void LocalConnection::Shutdown() {
  shut_.store(true);
  int fd = fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void LocalConnection::Close() {
  CloseFd(fd_);
  shut_.store(false);
  peer_pid_ = 0;
  peer_uid_ = 0;
}

// --- LocalListener -----------------------------------------------------------

namespace {

// The socket file of a name with its folder held open, while holding the
// named mutex on which everybody replacing or removing that file takes turns.
struct SocketFileTurn {
  std::string dir, file;
  Address a;
  int dir_fd = -1;
  bool own_dir = false;
  NamedMutex turn;
  bool locked = false;

  int Take(std::string_view name) {
    dir = RuntimeDir();
    if (dir.empty()) return errno != 0 ? errno : EACCES;
    file = SocketFileName(name);
    if (int rc = MakeAddress(dir, file, &a); rc != 0) return rc;
    own_dir = a.dir_fd < 0;
    dir_fd = own_dir ? ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : a.dir_fd;
    if (dir_fd < 0) return errno;
    if (int rc = turn.Open(file); rc != 0) return rc;
    if (turn.Lock() == LockResult::kFailed) return EIO;
    locked = true;
    return 0;
  }
  ~SocketFileTurn() {
    if (locked) turn.Unlock();
    if (own_dir && dir_fd >= 0) ::close(dir_fd);
  }
};

}  // namespace

LocalListener::~LocalListener() { Close(); }

int RemoveStaleEndpoint(std::string_view name) {
  // The same turn as Listen's: a listener being set up is never removed.
  SocketFileTurn t;
  if (int rc = t.Take(name); rc != 0) return rc;
  int probe = NewSocket();
  if (probe < 0) return errno;
  int crc = ConnectUntil(probe, t.a, NowMs());
  ::close(probe);
  if (crc == ENOENT) return ENOENT;
  if (crc != ECONNREFUSED) return EADDRINUSE;
  return ::unlinkat(t.dir_fd, t.file.c_str(), 0) == 0 ? 0 : errno;
}

int LocalListener::Listen(std::string_view name) {
  Close();
  // Listeners of one name take turns, so two never both replace a stale file.
  SocketFileTurn t;
  if (int rc = t.Take(name); rc != 0) return rc;
  const std::string& dir = t.dir;
  const std::string& file = t.file;
  const Address& a = t.a;
  const int dir_fd = t.dir_fd;

  int fd = NewSocket();
  if (fd < 0) return errno;
  int rc = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a.sa), a.len) != 0) {
    rc = errno;
    if (rc == EADDRINUSE) {
      // Is somebody listening there, or is it a file left by a dead listener?
      int probe = NewSocket();
      int crc = probe >= 0 ? ConnectUntil(probe, a, NowMs()) : errno;
      if (probe >= 0) ::close(probe);
      if (crc == ECONNREFUSED) {
        ::unlinkat(dir_fd, file.c_str(), 0);
        rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&a.sa), a.len) == 0 ? 0 : errno;
      } else if (crc == 0 || crc == ETIMEDOUT || crc == EAGAIN) {
        rc = EADDRINUSE;
      }
    }
  }
  struct stat st{};
  if (rc == 0 && ::fchmodat(dir_fd, file.c_str(), 0600, 0) != 0) rc = errno;
  if (rc == 0 && ::fstatat(dir_fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) rc = errno;
  if (rc == 0 && ::listen(fd, SOMAXCONN) != 0) rc = errno;
  int wake = rc == 0 ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  if (rc == 0 && wake < 0) rc = errno;
  if (rc != 0) {
    // Remove the file only if this call made it.
    struct stat now{};
    if (st.st_ino != 0 && ::fstatat(dir_fd, file.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_ino == st.st_ino && now.st_dev == st.st_dev) {
      ::unlinkat(dir_fd, file.c_str(), 0);
    }
    ::close(fd);
    return rc;
  }
  dir_ = dir;
  file_ = file;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  shut_.store(false);
  wake_fd_.store(wake);
  fd_.store(fd);
  return 0;
}

int LocalListener::Accept(LocalConnection* out, int timeout_ms) {
  const int64_t deadline = DeadlineFrom(timeout_ms);
  for (;;) {
    if (shut_.load()) return ECANCELED;
    int fd = fd_.load();
    if (fd < 0) return EBADF;
    int cfd = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (cfd >= 0) {
      int64_t pid = 0;
      uint32_t uid = 0;
      if (!PeerCredentials(cfd, &pid, &uid) || uid != ::geteuid()) {
        ::close(cfd);  // not ours to serve; wait for the next one
        continue;
      }
      out->Close();
      out->peer_pid_ = pid;
      out->peer_uid_ = uid;
      out->fd_.store(cfd);
      return 0;
    }
    int err = errno;
    if (err == EINTR || err == ECONNABORTED) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return err;
    pollfd pfd[2] = {{fd, POLLIN, 0}, {wake_fd_.load(), POLLIN, 0}};
    int left = Remaining(deadline);
    if (left == 0) return ETIMEDOUT;
    if (::poll(pfd, 2, left) == 0 && Remaining(deadline) == 0) return ETIMEDOUT;
  }
}

void LocalListener::Shutdown() {
  shut_.store(true);
  int wake = wake_fd_.load();
  if (wake >= 0) {
    uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }
}

void LocalListener::Close() {
  if (fd_.load() >= 0 && !file_.empty()) {
    // A later listener may have replaced a file we thought stale; leave its own.
    int dir_fd = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st{};
    if (dir_fd >= 0 && ::fstatat(dir_fd, file_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        static_cast<uint64_t>(st.st_dev) == dev_ && static_cast<uint64_t>(st.st_ino) == ino_) {
      ::unlinkat(dir_fd, file_.c_str(), 0);
    }
    if (dir_fd >= 0) ::close(dir_fd);
  }
  CloseFd(fd_);
  CloseFd(wake_fd_);
  shut_.store(false);
  dir_.clear();
  file_.clear();
  dev_ = ino_ = 0;
}

}  // namespace qv::platform
