// libFuzzer target: a weather service reply through the parser at an hour the
// first byte chooses (the day/night and after-midnight rules), then the
// derived texts the calendar object builds from the record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "modules/calendar/weather.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  QVCalendar::LocalClock now;
  now.year = 2026, now.month = 1, now.day = 1, now.valid = true;
  now.hour = data[0] % 24;
  now.minute = (data[0] / 24) * 6;
  QVCalendar::WeatherRecord record;
  QVCalendar::ParseWeatherReply(std::string(reinterpret_cast<const char*>(data + 1), size - 1), record, now);
  QVCalendar::TemperatureRange(record.low, record.high);
  QVCalendar::WeatherNameOf(record.typeCode);
  for (const auto& day : record.forecast) QVCalendar::WeatherNameOf(day.code);
  return 0;
}
