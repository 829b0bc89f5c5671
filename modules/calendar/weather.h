// The weather side of the calendar data object: the weather-type table and
// the air-quality scale, the reply parser, city names from "code_collect.txt",
// the "configinfo.ini" cache and the fetch record that runs one load.
//
// Thread contract: the tables, ParseWeatherReply and CityNameOf are safe on
// any thread. WeatherFetch is used by one thread (the UI thread); each load
// runs a worker thread on a private copy of the record, which the UI thread
// takes over only when the worker ends within the wait, so a late worker
// never writes into what the UI thread reads.
//
// Texts are narrow GB18030, as the rest of the system.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calendar/ICalendarData.h"

namespace qv::platform {
class Thread;
}  // namespace qv::platform

namespace QVCalendar {

// --- Local time ---------------------------------------------------------------

// The local date and time a rule depends on; `valid` is false when the local
// time could not be read.
struct LocalClock {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  bool valid = false;
};
// Now, in local time (the platform's wall clock, so tests can fix it).
LocalClock LocalNow();

// --- Weather types and air quality ----------------------------------------------

inline constexpr int kWeatherTypeCount = 45;

struct WeatherType {
  int code;  // its own index, 1001 for the last (empty) entry
  const char* background;
  const char* weatherImage;
  const char* name;
  const char* panelBackground;
  const char* detailBackground;
  const char* icon;
};
// The entry of a weather-type code; null outside 0..44.
const WeatherType* WeatherTypeOf(int code);
// The name of a weather-type code text (leading decimal digits; a text that
// starts with no digit has no name), empty outside 0..44.
std::string WeatherNameOf(const std::string& code);

// Images of the panel: nothing is written outside 0..44. From 21:00 to 05:59,
// or when the local time is unknown, the background is the night background.
void WeatherImagesOf(int code, const LocalClock& now, std::string& background, std::string& weatherImage,
                     std::string& panelBackground, std::string& detailBackground);
// The icon; nothing is written outside 0..44.
void WeatherIconOf(int code, std::string& icon);

// The word and colour (0xAARRGGBB) of an air-quality value; false, both
// untouched, for a value of 0 or below.
bool AirQualityOf(int value, std::string& word, uint32_t& colour);

// --- Reply parsing --------------------------------------------------------------

// What the weather service said, kept between loads: a fetch that learns
// nothing new leaves the previous values.
struct WeatherRecord {
  std::string cityCode;  // the service's area code; empty until a reply named one
  std::string low;       // today's low temperature
  std::string high;      // today's high temperature
  std::string typeCode;  // today's weather-type code (decimal text)
  int airQuality = 0;    // 0 when unknown
  std::string scratch;   // the last reply text of the running fetch
  std::vector<WeatherForecast> forecast;
  int currentTemperature = 0;
};

// Reads one service reply (GB18030 text) into `record` at local time `now`.
// False for empty or invalid JSON, a missing or malformed "area" (record
// untouched) or no "weather" entry for today (only the city code changed).
bool ParseWeatherReply(const std::string& text, WeatherRecord& record, const LocalClock& now);

// "low~high℃", "low℃", "high℃" or empty.
std::string TemperatureRange(const std::string& low, const std::string& high);

// --- City names -----------------------------------------------------------------

// District code -> district name from the city code list (UTF-8 JSON text of
// "code_collect.txt"); empty for a missing or unparsable list.
std::map<std::string, std::string> ParseCityCodes(const std::string& utf8Json);
// The district name of a code, from "code_collect.txt" in the program
// directory, read once per process on the first call. Empty when unknown.
std::string CityNameOf(const std::string& code);

// --- Service addresses and the cache file ---------------------------------------

// Where the services are: settings in section "WebService" of "customized.ini"
// (which wins) or "config.ini" in the configuration folder. Empty when not
// configured; a fetch without an address fails.
struct ServiceSettings {
  std::string weatherHost;       // key "WeatherHost": host[:port] of the weather service
  std::string weatherCdnHost;    // key "WeatherCdnHost": its CDN host[:port]
  std::string constellationUrl;  // key "ConstellationUrl": "http://host[:port]/path" base
};
ServiceSettings ReadServiceSettings();
// One setting of section "WebService" as above.
std::string ReadServiceSetting(const char* key);

// "configinfo.ini" in the product's default configuration folder under the
// common application data; shared with the constellation object.
std::string WeatherCachePath();

// --- One load -------------------------------------------------------------------

// What a load hands to the calendar object.
struct CurrentWeather {
  std::string city;
  std::string temperatureRange;
  std::string weatherName;
  std::string airQualityWord;
  std::string weatherType;
  int airQuality = 0;
  int currentTemperature = 0;
  std::vector<WeatherForecast> forecast;
};

// The fetch record: the service's last answers, the cache file path and the
// load's worker threads. Created by the first load and reused.
class WeatherFetch {
 public:
  struct Options {
    std::string weatherHost;
    std::string weatherCdnHost;
    uint32_t waitMs = 15000;                 // how long a load waits for its worker
    std::function<LocalClock()> clock = LocalNow;
  };

  // Service addresses from ReadServiceSettings, a 15-second wait.
  explicit WeatherFetch(std::string cachePath);
  WeatherFetch(std::string cachePath, Options options);
  // Stops workers that are still running and waits for them.
  ~WeatherFetch();
  WeatherFetch(const WeatherFetch&) = delete;
  WeatherFetch& operator=(const WeatherFetch&) = delete;

  // Fetches, names the city, writes the cache, and fills `current` (emptied
  // first). Returns the loaded flag: after a fetch that ended within the
  // wait, 1 when the record holds a city code, else 0; after a fetch that
  // missed the wait (or could not start), the flag of the load before, with
  // `current` left empty.
  int Load(CurrentWeather& current);

  const WeatherRecord& Record() const { return record_; }
  const std::string& CachePath() const { return cachePath_; }
  // Waits until every worker of earlier loads has ended; false on time-out.
  bool WaitForWorkers(uint32_t ms);

  struct Job;  // one load's private state (opaque)

 private:
  void Reap();

  std::string cachePath_;
  Options options_;
  WeatherRecord record_;
  int loaded_ = 0;  // the flag the last load returned
  std::vector<std::shared_ptr<Job>> running_;
};

}  // namespace QVCalendar
