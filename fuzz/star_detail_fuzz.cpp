// libFuzzer target: a constellation service reply through the summary parser
// and, when it is understood, the cutting into panel lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "modules/calendar/constellation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QVCalendar::StarDetail detail;
  if (QVCalendar::ParseStarDetail(std::string(reinterpret_cast<const char*>(data), size), detail, true)) {
    QVCalendar::StarDetailLines(detail);
  }
  return 0;
}
