// Whole reads and writes on a blocking descriptor, for test programs and
// benchmark baselines: false at end of file or on any error.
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

}  // namespace qv::testing
