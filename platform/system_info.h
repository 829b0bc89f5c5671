// Machine and system identity: hardware addresses of the network interfaces
// and the kernel version, which stand for the Windows adapter list and the
// Windows version numbers.
//
// Thread contract: any thread; nothing is cached here.
#pragma once

#include <cstdint>
#include <vector>

#include "qv/export.h"

namespace qv::platform {

// Hardware (link-layer) addresses of every network interface except
// loopback, in the order the system lists the interfaces, whether up or
// down. Each address is as long as the interface reports (6 bytes for
// Ethernet and Wi-Fi). False when the interfaces cannot be listed.
QV_EXPORT bool ListHardwareAddresses(std::vector<std::vector<uint8_t>>* out);

// Major and minor number of the running kernel's release ("6.1.0-18" gives
// 6 and 1). False when the release cannot be read or parsed.
QV_EXPORT bool KernelVersion(int* major, int* minor);

}  // namespace qv::platform
