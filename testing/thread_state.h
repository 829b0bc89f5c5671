// Lets a test wait until another thread of this process has reached a
// blocking wait, instead of sleeping and hoping it did: the kernel's view of
// the thread (/proc/self/task/<tid>/stat) says "S" while it sleeps in a wait.
//
// Only meaningful where nothing else can block the thread at that moment:
// make the thread's first allocations and uncontended locks happen before
// (a thread blocked on a contended mutex is "S" too).
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace qvtest {

// The calling thread's kernel id, for ThreadBlocks.
inline pid_t ThisThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// 'S' (waiting), 'R', 'D', ...; 0 once the thread has ended.
//
// Read with read(2), not a stream: the thread may end between open and read,
// and the kernel then fails the read (ESRCH), which a file stream reports by
// throwing from its buffer even with exceptions masked.
inline char ThreadState(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return 0;
  const std::string_view stat(buf, static_cast<size_t>(n));
  const size_t close = stat.rfind(')');  // the name may hold blanks and parentheses
  if (close == std::string_view::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

// True once thread `tid` sleeps in a wait; false when it ended first or
// `ms` passed.
inline bool ThreadBlocks(pid_t tid, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    const char state = ThreadState(tid);
    if (state == 'S') return true;
    if (state == 0) return false;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace qvtest
