// Helpers of the tests that run part of their work in forked processes:
// per-test object names and a bounded wait for a child's signal byte.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <string>

namespace qv::testing {

// A name no other test process uses at the same time.
inline std::string UniqueName(const char* what) {
  return std::string("test-") + what + "-" + std::to_string(::getpid());
}

// Waits up to `ms` for one byte on `fd`; false on time-out or end of file.
inline bool ReadByte(int fd, int ms, char* out = nullptr) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return false;
  char c;
  if (::read(fd, &c, 1) != 1) return false;
  if (out != nullptr) *out = c;
  return true;
}

}  // namespace qv::testing
