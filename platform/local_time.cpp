#include "platform/local_time.h"

#include <time.h>

#include "platform/clock.h"

namespace qv::platform {

bool LocalUtcOffsetAt(int64_t unix_seconds, int32_t* offset_seconds) {
  // localtime_r alone keeps the zone it first saw; tzset picks up a new one.
  tzset();
  time_t t = static_cast<time_t>(unix_seconds);
  tm local{};
  if (static_cast<int64_t>(t) != unix_seconds || localtime_r(&t, &local) == nullptr) return false;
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
