// Clock service: monotonic ticks and the wall clock.
//
// Thread contract: any thread. The wall clock can be fixed for tests and
// demos, so that no test depends on the real date:
//   - in process, with SetWallClockForTesting();
//   - for a whole program, with the environment variable QV_NOW set to Unix
//     seconds (UTC), e.g. QV_NOW=1700000000. It is read on every call.
#pragma once

#include <cstdint>
#include <functional>

#include "qv/export.h"

namespace qv::platform {

// Milliseconds on CLOCK_MONOTONIC; stands for the Windows tick count.
QV_EXPORT uint64_t TickCountMs();

// Microseconds since 1970-01-01 00:00:00 UTC.
QV_EXPORT int64_t WallClockMicros();

// Replaces the wall clock for this process; an empty function restores the
// real one. Not meant to be raced against readers.
QV_EXPORT void SetWallClockForTesting(std::function<int64_t()> micros_since_epoch);

}  // namespace qv::platform
