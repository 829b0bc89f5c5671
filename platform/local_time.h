// Local time service: the offset of the user's local time from UTC.
//
// Thread contract: any thread. The time zone is re-read on every call (TZ,
// else /etc/localtime), so a change of zone takes effect for the next call,
// as on a desktop where the user changes the zone while programs run.
#pragma once

#include <cstdint>

#include "qv/export.h"

namespace qv::platform {

// Seconds east of UTC in force at the given Unix time, daylight saving
// included. False when the platform cannot convert that time.
QV_EXPORT bool LocalUtcOffsetAt(int64_t unix_seconds, int32_t* offset_seconds);

// Seconds east of UTC in force now ("now" is WallClockMicros of
// platform/clock.h, so a fixed test clock fixes the offset too).
QV_EXPORT int32_t CurrentLocalUtcOffset();

}  // namespace qv::platform
