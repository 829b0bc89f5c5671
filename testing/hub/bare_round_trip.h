// The bare floor of a cross-process request/reply: fixed-size requests
// echoed over a kept AF_UNIX stream connection with blocking read and write,
// no framing, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "testing/fd_io.h"

namespace qv::testing {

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
