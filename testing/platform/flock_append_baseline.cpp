/*
 * Measures the bare cost of appending one log line under an exclusive flock. It also times a body
 * that runs at once in this process and in a forked child, with a pipe byte as the start signal.
 */
#include "testing/platform/flock_append_baseline.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace qv::platform::bench {

void BareAppendUnderFlock(const std::string& path, std::string_view line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ::flock(fd, LOCK_EX);
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);  // releases the lock
}

double RunInTwoProcesses(const std::function<void()>& body) {
  int go[2];
  if (::pipe(go) != 0) return -1;
  pid_t kid = ::fork();
  if (kid < 0) return -1;
  if (kid == 0) {
    char c;
    ::close(go[1]);
    if (::read(go[0], &c, 1) != 1) ::_exit(2);
    body();
    ::_exit(0);
  }
  ::close(go[0]);
  // The child is forked before the clock starts, so the fork is not timed.
  auto start = std::chrono::steady_clock::now();
  (void)!::write(go[1], "g", 1);
  ::close(go[1]);
  body();
  int status = 0;
  ::waitpid(kid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  // Any nonzero child exit makes the whole run count as failed, including status 2 when the go
  // byte never arrived.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace qv::platform::bench
