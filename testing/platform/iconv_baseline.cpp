/*
 * Wraps one iconv descriptor for the benchmark loop and converts a whole string per call into a
 * buffer the caller sizes.
 */
#include "testing/platform/iconv_baseline.h"

#include <iconv.h>

namespace qv::platform::bench {

BareIconv::BareIconv(const char* from, const char* to) : cd_(iconv_open(to, from)) {}

BareIconv::~BareIconv() {
  if (cd_ != reinterpret_cast<void*>(-1)) iconv_close(static_cast<iconv_t>(cd_));
}

size_t BareIconv::Convert(const std::string& in, std::string& buffer) {
  auto cd = static_cast<iconv_t>(cd_);
  // Resets the shift state, so each call starts clean whatever the previous input left behind.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in_ptr = const_cast<char*>(in.data());
  size_t in_left = in.size();
  char* out_ptr = buffer.data();
  size_t out_left = buffer.size();
  if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) return 0;
  return buffer.size() - out_left;
}

}  // namespace qv::platform::bench
