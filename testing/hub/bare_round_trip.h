// The bare floor of a cross-process request/reply: fixed-size requests
// echoed over a kept AF_UNIX stream connection with blocking read and write,
// no framing, no allocation.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace qv::testing {

inline bool FullWrite(int fd, const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    ssize_t k = ::write(fd, b, n);
    if (k <= 0) return false;
    b += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

inline bool FullRead(int fd, void* p, size_t n) {
  auto* b = static_cast<uint8_t*>(p);
  while (n > 0) {
    ssize_t k = ::read(fd, b, n);
    if (k <= 0) return false;
    b += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Echoes `size`-byte requests until the peer closes.
inline void BareEchoLoop(int fd, size_t size) {
  uint8_t buf[4096];
  if (size > sizeof buf) return;
  while (FullRead(fd, buf, size) && FullWrite(fd, buf, size)) {
  }
}

// One round trip of `size` bytes.
inline bool BareRoundTrip(int fd, uint8_t* buf, size_t size) { return FullWrite(fd, buf, size) && FullRead(fd, buf, size); }

}  // namespace qv::testing
