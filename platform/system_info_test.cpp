/*
 * Runs against the real machine: the kernel major must parse to at least 3, and each hardware
 * address must fit in 8 bytes.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

namespace qv::platform {
namespace {

TEST(SystemInfo, KernelVersionAndAdapterList) {
  int major = -1, minor = -1;
  ASSERT_TRUE(KernelVersion(&major, &minor));
  EXPECT_GE(major, 3);
  EXPECT_GE(minor, 0);

  std::vector<std::vector<uint8_t>> addresses;
  ASSERT_TRUE(ListHardwareAddresses(&addresses));
  for (const auto& a : addresses) EXPECT_LE(a.size(), 8u);
}

}  // namespace
}  // namespace qv::platform
