// The weather side of the calendar data object: the fetch record that one
// weather load fills, and where its cache file lives.
//
// Thread contract: a fetch record is filled on the load's worker thread and
// read by the UI thread only after the worker has ended.
#pragma once

#include <string>
#include <vector>

#include "calendar/ICalendarData.h"

namespace QVCalendar {

// What the weather service said, kept between loads (a load that learns
// nothing new leaves the previous values).
struct WeatherFetch {
  std::string cityCode;  // the service's area code; empty until a reply named one
  std::string low;       // today's low temperature
  std::string high;      // today's high temperature
  std::string typeCode;  // today's weather-type code (decimal text)
  int airQuality = 0;    // 0 when unknown
  std::string scratch;
  std::string cachePath;
  std::vector<WeatherForecast> forecast;
  int currentTemperature = 0;
};

// The city and weather cache file, "configinfo.ini" in the product's default
// configuration folder under the common application data.
std::string WeatherCachePath();

}  // namespace QVCalendar
