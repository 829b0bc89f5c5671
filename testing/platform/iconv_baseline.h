// A bare glibc iconv loop, the yardstick for the character-set benchmarks.
// Benchmark code only: it is not part of libqvplatform.
#pragma once

#include <cstddef>
#include <string>

namespace qv::platform::bench {

class BareIconv {
 public:
  BareIconv(const char* from, const char* to);
  ~BareIconv();
  BareIconv(const BareIconv&) = delete;
  BareIconv& operator=(const BareIconv&) = delete;

  // Converts all of `in` into `buffer` (which must be large enough); returns
  // the bytes written, or 0 on any error.
  size_t Convert(const std::string& in, std::string& buffer);

 private:
  void* cd_;
};

}  // namespace qv::platform::bench
