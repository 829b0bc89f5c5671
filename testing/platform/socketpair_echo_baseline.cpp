/*
 * Forks a child that answers fixed-size frames over a socketpair, which gives the bare round trip
 * that window sends are measured against. RoundTrip writes a 28-byte frame and reads a 12-byte
 * reply. The destructor closes the parent's end, which ends the child's loop, and then reaps the
 * child.
 */
#include "testing/platform/socketpair_echo_baseline.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "testing/fd_io.h"

namespace qv::platform::bench {
namespace {

// Answers every request with message + wparam + lparam until the peer closes.
[[noreturn]] void Serve(int fd) {
  uint8_t req[28];
  while (qv::testing::FullRead(fd, req, sizeof req)) {
    uint32_t message;
    uint64_t wparam;
    int64_t lparam;
    // The payload follows 8 header bytes: message sits at offset 8, wparam at 12 and lparam at 20.
    std::memcpy(&message, req + 8, 4);
    std::memcpy(&wparam, req + 12, 8);
    std::memcpy(&lparam, req + 20, 8);
    uint8_t reply[12] = {8, 0, 0, 0};
    // For example, message 3, wparam 4 and lparam -10 give -3.
    int64_t result = static_cast<int64_t>(message + wparam) + lparam;
    std::memcpy(reply + 4, &result, 8);
    if (::write(fd, reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) break;
  }
  ::_exit(0);
}

}  // namespace

SocketPairEcho::SocketPairEcho() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Serve(fds[1]);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return;
  }
  fd_ = fds[0];
  pid_ = pid;
}

SocketPairEcho::~SocketPairEcho() {
  if (fd_ >= 0) ::close(fd_);
  // The socket is closed first so the child's read sees end of file and exits; waiting first would
  // block forever.
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

bool SocketPairEcho::RoundTrip(uint32_t message, uint64_t wparam, int64_t lparam, int64_t* result) {
  uint8_t req[28] = {24, 0, 0, 0, 2, 0, 0, 0};
  std::memcpy(req + 8, &message, 4);
  std::memcpy(req + 12, &wparam, 8);
  std::memcpy(req + 20, &lparam, 8);
  if (::write(fd_, req, sizeof req) != static_cast<ssize_t>(sizeof req)) return false;
  uint8_t reply[12];
  if (!qv::testing::FullRead(fd_, reply, sizeof reply)) return false;
  std::memcpy(result, reply + 4, 8);
  return true;
}

}  // namespace qv::platform::bench
