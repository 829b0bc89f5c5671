/*
 * Reads machine identity from the kernel: link-layer addresses from getifaddrs, and the release's
 * major and minor numbers from uname.
 */
#include "platform/system_info.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <cstdlib>

namespace qv::platform {

bool ListHardwareAddresses(std::vector<std::vector<uint8_t>>* out) {
  out->clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // getifaddrs lists an interface once per address family; only its AF_PACKET entry carries the
    // hardware address.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
    if ((it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    size_t len = ll->sll_halen;
    // Clamped to the 8-byte sll_addr array so the copy never reads past it.
    if (len > sizeof ll->sll_addr) len = sizeof ll->sll_addr;
    out->emplace_back(ll->sll_addr, ll->sll_addr + len);
  }
  ::freeifaddrs(list);
  return true;
}

bool KernelVersion(int* major, int* minor) {
  utsname u{};
  if (::uname(&u) != 0) return false;
  char* end = nullptr;
  long ma = std::strtol(u.release, &end, 10);
  // For "6.1.0-18", strtol reads 6 and stops at '.', then reads 1 from "1.0-18"; a release with no
  // dot after the major number fails.
  if (end == u.release || *end != '.') return false;
  const char* rest = end + 1;
  long mi = std::strtol(rest, &end, 10);
  if (end == rest || ma < 0 || mi < 0 || ma > 100000 || mi > 100000) return false;
  *major = static_cast<int>(ma);
  *minor = static_cast<int>(mi);
  return true;
}

}  // namespace qv::platform
