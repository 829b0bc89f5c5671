// Announcement payloads arrive from other processes: the decoder must accept
// any bytes and any user value without reading outside them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config/announcement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t user_value = 7;
  if (size > 0 && data[0] == 0xFF) user_value = 8;  // now and then another user value
  qv::config::Announcement a = qv::config::DecodeAnnouncement(user_value, data, size);
  if (a.record) {
    volatile size_t n = strnlen(a.record->path, sizeof a.record->path);
    (void)n;
  }
  return 0;
}
