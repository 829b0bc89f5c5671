#include "platform/local_time.h"

#include <time.h>

#include <mutex>

#include "platform/clock.h"

namespace qv::platform {

bool LocalUtcOffsetAt(int64_t unix_seconds, int32_t* offset_seconds) {
  // localtime_r alone keeps the zone it first saw; tzset picks up a new one.
  // glibc guards its zone state with a lock of its own that ThreadSanitizer
  // cannot see; one lock here makes the serialisation visible.
  static std::mutex zone_lock;
  time_t t = static_cast<time_t>(unix_seconds);
  tm local{};
  if (static_cast<int64_t>(t) != unix_seconds) return false;
  {
    std::lock_guard<std::mutex> guard(zone_lock);
    tzset();
    if (localtime_r(&t, &local) == nullptr) return false;
  }
  *offset_seconds = static_cast<int32_t>(local.tm_gmtoff);
  return true;
}

int32_t CurrentLocalUtcOffset() {
  int64_t micros = WallClockMicros();
  int64_t secs = micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0);
  int32_t offset = 0;
  return LocalUtcOffsetAt(secs, &offset) ? offset : 0;
}

}  // namespace qv::platform
