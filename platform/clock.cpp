/*
 * Gives monotonic milliseconds and a wall clock in microseconds. The wall clock first tries an
 * in-process override, then the QV_NOW variable in whole seconds, then CLOCK_REALTIME.
 */
#include "platform/clock.h"

#include <time.h>

#include <cstdlib>
#include <mutex>

namespace qv::platform {
namespace {

std::mutex g_override_lock;
// A function-local static, so the override exists on first use from any caller.
std::function<int64_t()>& Override() {
  static std::function<int64_t()> fn;
  return fn;
}

}  // namespace

uint64_t TickCountMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int64_t WallClockMicros() {
  {
    std::lock_guard<std::mutex> lock(g_override_lock);
    // The override is called while the lock is held.
    if (Override()) return Override()();
  }
  if (const char* now = std::getenv("QV_NOW"); now != nullptr && *now != '\0') {
    char* end = nullptr;
    long long secs = std::strtoll(now, &end, 10);
    // Only a string that is all number counts; "17x" or an empty parse falls through to the real
    // clock.
    if (end != now && *end == '\0') return static_cast<int64_t>(secs) * 1000000;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void SetWallClockForTesting(std::function<int64_t()> micros_since_epoch) {
  std::lock_guard<std::mutex> lock(g_override_lock);
  Override() = std::move(micros_since_epoch);
}

}  // namespace qv::platform
