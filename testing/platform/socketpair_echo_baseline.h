// Benchmark baseline for cross-process window sends: the bare request/reply
// over a socketpair between two processes, with the same frame sizes as a
// window send (4-byte length + 24-byte request, 4-byte length + 8-byte
// reply), and no threads or queues on either side. Built into benchmarks only.
#pragma once

#include <cstdint>

namespace qv::platform::bench {

class SocketPairEcho {
 public:
  // Forks the answering child; ok() is false when that failed.
  SocketPairEcho();
  ~SocketPairEcho();  // ends and reaps the child
  bool ok() const { return pid_ > 0; }
  // One request and its reply; false when the child is gone.
  bool RoundTrip(uint32_t message, uint64_t wparam, int64_t lparam, int64_t* result);

 private:
  int fd_ = -1;
  int pid_ = -1;
};

}  // namespace qv::platform::bench
