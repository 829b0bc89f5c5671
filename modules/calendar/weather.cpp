/*
 * Turns the weather service's JSON replies into weather records for the calendar and keeps a cache
 * file of the last good result. Look-up tables map a type code to its name and images, and a
 * pollution value to a word and a colour. City codes are mapped to names from code_collect.txt,
 * and service hosts are read from the WebService section of the configuration files.
 * WeatherFetch::Load copies the last record into a Job and starts a worker. The worker's RunFetch
 * asks the main host, which reports the city code, then asks the CDN host by that code, parsing
 * both replies into the same record. Load waits up to waitMs; only a worker that ends in time
 * hands its record back, and Load then builds the CurrentWeather and writes the cache file.
 */
#include "modules/calendar/weather.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <sstream>

#include "QVLib/Charset.h"
#include "QVLib/Dir.h"
#include "QVLib/Json.h"
#include "QVLib/Time.h"
#include "QVLib/UrlEncode.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "platform/thread.h"

namespace QVCalendar {
namespace {

// clang-format off
constexpr WeatherType kWeatherTypes[kWeatherTypeCount] = {
  {0, "bg_sunshine.png", "weather_sunny.png", "晴", "bg_sunshine.png", "bg_sunshine_detail.png", "icon_qing.png"},
  {1, "bg_cloudy.png", "weather_cloudy.png", "多云", "bg_cloudy.png", "bg_cloudy_detail.png", "icon_duoyun.png"},
  {2, "bg_overcast.png", "weather_cloud.png", "阴", "bg_overcast.png", "bg_overcast_detail.png", "icon_yin.png"},
  {3, "bg_rain.png", "weather_smallrain.png", "阵雨", "bg_rain.png", "bg_rain_detail.png", "icon_yu01.png"},
  {4, "bg_rain.png", "weather_leizhenyu.png", "雷阵雨", "bg_rain.png", "bg_rain_detail.png", "icon_zhenyu.png"},
  {5, "bg_rain.png", "weather_hail.png", "雷雨冰雹", "bg_rain.png", "bg_rain_detail.png", "icon_bingbao.png"},
  {6, "bg_rain.png", "weather_rainysnow.png", "雨夹雪", "bg_rain.png", "bg_rain_detail.png", "icon_yujiaxue.png"},
  {7, "bg_rain.png", "weather_smallrain.png", "小雨", "bg_rain.png", "bg_rain_detail.png", "icon_yu01.png"},
  {8, "bg_rain.png", "weather_middlerain.png", "中雨", "bg_rain.png", "bg_rain_detail.png", "icon_yu02.png"},
  {9, "bg_rain.png", "weather_heavyrain.png", "大雨", "bg_rain.png", "bg_rain_detail.png", "icon_yu03.png"},
  {10, "bg_rain.png", "weather_baoyu.png", "暴雨", "bg_rain.png", "bg_rain_detail.png", "icon_yu06.png"},
  {11, "bg_rain.png", "weather_baoyu.png", "大暴雨", "bg_rain.png", "bg_rain_detail.png", "icon_yu06.png"},
  {12, "bg_rain.png", "weather_baoyu.png", "特大暴雨", "bg_rain.png", "bg_rain_detail.png", "icon_yu06.png"},
  {13, "bg_snow.png", "weather_snow.png", "阵雪", "bg_snow.png", "bg_snow_detail.png", "icon_xue01.png"},
  {14, "bg_snow.png", "weather_snow.png", "小雪", "bg_snow.png", "bg_snow_detail.png", "icon_xue01.png"},
  {15, "bg_snow.png", "weather_bigsnow.png", "中雪", "bg_snow.png", "bg_snow_detail.png", "icon_xue02.png"},
  {16, "bg_snow.png", "weather_heavysnow.png", "暴雪", "bg_snow.png", "bg_snow_detail.png", "icon_xue02.png"},
  {17, "bg_snow.png", "weather_heavysnow.png", "大雪", "bg_snow.png", "bg_snow_detail.png", "icon_xue02.png"},
  {18, "bg_fog.png", "weather_fog.png", "雾", "bg_fog.png", "bg_fog_detail.png", "icon_wu.png"},
  {19, "bg_rain.png", "weather_rainysnow.png", "冻雨", "bg_rain.png", "bg_rain_detail.png", "icon_yujiaxue.png"},
  {20, "bg_sand-storm.png", "weather_shachenbao.png", "沙尘暴", "bg_sand-storm.png", "bg_sandstorm_detail.png", "icon_shachenbao.png"},
  {21, "bg_rain.png", "weather_middlerain.png", "小雨转中雨", "bg_rain.png", "bg_rain_detail.png", "icon_yu02.png"},
  {22, "bg_rain.png", "weather_middlerain.png", "中雨转大雨", "bg_rain.png", "bg_rain_detail.png", "icon_yu02.png"},
  {23, "bg_rain.png", "weather_baoyu.png", "大雨转暴雨", "bg_rain.png", "bg_rain_detail.png", "icon_yu06.png"},
  {24, "bg_rain.png", "weather_baoyu.png", "暴雨", "bg_rain.png", "bg_rain_detail.png", "icon_yu06.png"},
  {25, "bg_rain.png", "weather_baoyu.png", "特大暴雨", "bg_rain.png", "bg_rain_detail.png", "icon_yu06.png"},
  {26, "bg_snow.png", "weather_bigsnow.png", "小雪转中雪", "bg_snow.png", "bg_snow_detail.png", "icon_xue02.png"},
  {27, "bg_snow.png", "weather_bigsnow.png", "中雪转大雪", "bg_snow.png", "bg_snow_detail.png", "icon_xue02.png"},
  {28, "bg_snow.png", "weather_heavysnow.png", "大雪转暴雪", "bg_snow.png", "bg_snow_detail.png", "icon_xue03.png"},
  {29, "bg_sand-storm.png", "weather_fuchen.png", "浮尘", "bg_sand-storm.png", "bg_rain_detail.png", "icon_fuchen.png"},
  {30, "bg_sand-storm.png", "weather_shachenbao.png", "扬沙", "bg_sand-storm.png", "bg_sandstorm_detail.png", "icon_shachenbao.png"},
  {31, "bg_sand-storm.png", "weather_shachenbao.png", "强沙尘暴", "bg_sand-storm.png", "bg_sandstorm_detail.png", "icon_shachenbao.png"},
  {32, "bg_sand-storm.png", "weather_fuchen.png", "灰尘", "bg_sand-storm.png", "bg_sandstorm_detail.png", "icon_shachenbao"},
  {33, "bg_haze.png", "weather_mai.png", "霾", "bg_haze.png", "bg_haze_detail.png", "icon_fuchen.png"},
  {34, "bg_overcast.png", "weather_fuchen.png", "尘卷风", "bg_overcast.png", "bg_overcast_detail", "icon_yin.png"},
  {35, "bg_thunder.png", "weather_thunder.png", "闪电", "bg_thunder.png", "bg_thunder_detail.png", "icon_leizhenwuyu.png"},
  {36, "bg_rain.png", "weather_smallrain.png", "视区有雨", "bg_rain.png", "bg_rain_detail.png", "weather_smallrain.png"},
  {37, "bg_thunder.png", "weather_thunder.png", "有雷无雨", "bg_thunder.png", "bg_thunder_detail.png", "icon_leizhenwuyu.png"},
  {38, "bg_thundershower.png", "weather_leizhenyu.png", "雷雨大风", "bg_thundershower.png", "bg_thundershower_detail.png", "xxx"},
  {39, "bg_overcast.png", "weather_cloud.png", "龙卷风", "bg_overcast.png", "bg_cloudy_detail", "icon_yin.png"},
  {40, "bg_graupel.png", "weather_xian.png", "雨凇", "bg_graupel.png", "bg_graupel_detail.png", "icon_xian.png"},
  {41, "bg_graupel.png", "weather_xian.png", "冰针", "bg_graupel.png", "bg_graupel_detail.png", "icon_xian.png"},
  {42, "bg_graupel.png", "weather_xian.png", "冰粒", "bg_graupel.png", "bg_graupel_detail.png", "icon_xian.png"},
  {43, "bg_graupel.png", "weather_xian.png", "霰", "bg_graupel.png", "bg_graupel_detail.png", "icon_xian.png"},
  {1001, "", "", "", "", "", ""},
};
// clang-format on

constexpr char kNightBackground[] = "bg_night.png";
// Appended by TemperatureRange to every range that is not empty.
constexpr char kDegreeCelsius[] = "℃";
// ParseWeatherReply always produces this many forecast days, and Load writes the forecast to the
// cache only when it holds exactly this many.
constexpr int kForecastDays = 7;
// Buffer size for one ini value, terminator included.
constexpr size_t kIniValueSize = 4096;

struct AirQualityLevel {
  int upTo;  // inclusive upper bound
  const char* word;
  uint32_t colour;
};
// In ascending order; the first level whose bound is at least the value wins. For example, 120 is
// above 100 and at most 150, so it is a light-pollution reading.
constexpr AirQualityLevel kAirQuality[] = {
    {50, "空气清新", 0xFFA4FF92u},  {100, "空气良好", 0xFFFFFFFFu}, {150, "轻度污染", 0xFF36FFDCu},
    {200, "中度污染", 0xFF00F1FFu}, {300, "重度污染", 0xFF51A3FFu},
};
// Used for values above 300; its bound is never read.
constexpr AirQualityLevel kAirQualityWorst = {0, "严重污染", 0xFF667FFFu};

// A reader that accepts one whole JSON value and nothing else. Replies nest
// only a few levels, so deep nesting is refused early instead of costing stack.
std::unique_ptr<QVLib::Json::CharReader> MakeReader() {
  QVLib::Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // Text after the one JSON value makes the parse fail.
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = false;
  // Nesting deeper than 64 levels is refused.
  builder["stackLimit"] = 64;
  return std::unique_ptr<QVLib::Json::CharReader>(builder.newCharReader());
}

// False, never an exception, for anything but one whole JSON value.
bool ParseJson(QVLib::Json::CharReader& reader, const std::string& text, QVLib::Json::Value& root) {
  // Empty text is refused before the reader sees it.
  if (text.empty()) return false;
  try {
    std::string errors;
    // The text is given as a begin/end range, so it needs no terminator and any zero bytes in it
    // are part of the input.
    return reader.parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const std::exception&) {
    return false;
  }
}

// The string at `index` of an array, or empty when it is missing or not a string.
std::string StringAt(const QVLib::Json::Value& array, QVLib::Json::ArrayIndex index) {
  if (!array.isArray() || index >= array.size()) return std::string();
  const QVLib::Json::Value& v = array[index];
  return v.isString() ? v.asString() : std::string();
}

// Returns null for anything that is not an object, so callers can chain look-ups and test once for
// null.
const QVLib::Json::Value* Member(const QVLib::Json::Value& object, const char* name) {
  if (!object.isObject()) return nullptr;
  return object.find(name, name + std::strlen(name));
}

// Leading decimal digits (an optional sign first); false when there are none.
bool LeadingInt(const std::string& text, long long& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  size_t first = i;
  long long v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Digits keep being consumed, but the value stops growing once it reaches 10^12, so a long
    // digit run cannot overflow. Such a value is still outside the int range, so callers that
    // check the range refuse it.
    if (v < 1000000000000LL) v = v * 10 + (text[i] - '0');
    ++i;
  }
  if (i == first) return false;
  // For example, "-5" gives -5, "23℃" gives 23, and "℃" or "" give false.
  value = negative ? -v : v;
  return true;
}

std::string DateText(const LocalClock& now, const char* format) {
  char buf[32];
  // Year, month and day in that order; "%02d" pads month and day to two digits, matching the
  // service's dates.
  std::snprintf(buf, sizeof buf, format, now.year, now.month, now.day);
  return buf;
}

struct DayValues {
  std::string low, high, code;
};

// One day of the "weather" array; empty values when its shape is not usable.
DayValues ReadDay(const QVLib::Json::Value& entry, bool today, const LocalClock& now) {
  DayValues values;
  const QVLib::Json::Value* info = Member(entry, "info");
  if (info == nullptr) return values;
  // Shortly after midnight the service still describes the previous day.
  if (now.hour == 0 && now.minute < 20) return values;
  const QVLib::Json::Value* day = Member(*info, "day");
  const QVLib::Json::Value* night = Member(*info, "night");
  // Both arrays must hold more than four entries, though only entry 0 (the type code) and entry 2
  // (the temperature) are read.
  const bool dayOk = day != nullptr && day->isArray() && day->size() > 4;
  const bool nightOk = night != nullptr && night->isArray() && night->size() > 4;
  if (dayOk) {
    values.high = StringAt(*day, 2);
    values.code = StringAt(*day, 0);
  }
  if (nightOk) values.low = StringAt(*night, 2);
  const bool daytime = now.hour >= 8 && now.hour < 20;
  // For today between 20:00 and 07:59 the night's code replaces the day's; without a usable night
  // entry, the code is empty.
  if (today && !daytime) values.code = nightOk ? StringAt(*night, 0) : std::string();
  return values;
}

// ASCII is the same in both; the service's codes, dates and temperatures are.
bool IsAscii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}
// ASCII text passes through unconverted, and so do failed conversions' callers' inputs never reach
// the converter for codes, dates and temperatures.
std::string ToUtf8(const std::string& ansi) { return IsAscii(ansi) ? ansi : QVLib::Charset::GB18030ToUTF8(ansi); }
std::string ToAnsi(const std::string& utf8) { return IsAscii(utf8) ? utf8 : QVLib::Charset::UTF8ToGB18030(utf8); }

}  // namespace

// --- Local time ---------------------------------------------------------------

LocalClock LocalNow() {
  const QVLib::Time::DateTime now;
  LocalClock clock;
  // The clock is valid only when the time converts to a nonzero file time; otherwise the other
  // fields keep their defaults.
  clock.valid = now.ToFileTime() != 0;
  if (!clock.valid) return clock;
  clock.year = now.GetYear();
  clock.month = now.GetMonth();
  clock.day = now.GetDay();
  clock.hour = now.GetHour();
  clock.minute = now.GetMinute();
  return clock;
}

// --- Weather types and air quality ----------------------------------------------

const WeatherType* WeatherTypeOf(int code) {
  if (code < 0 || code >= kWeatherTypeCount) return nullptr;
  return &kWeatherTypes[code];
}

std::string WeatherNameOf(const std::string& code) {
  long long value = 0;
  // Leading digits are used, so "7" and "07" both give entry 7 and trailing text is ignored.
  // Negative or too-large codes give an empty name.
  if (!LeadingInt(code, value) || value < 0 || value >= kWeatherTypeCount) return std::string();
  return kWeatherTypes[value].name;
}

void WeatherImagesOf(int code, const LocalClock& now, std::string& background, std::string& weatherImage,
                     std::string& panelBackground, std::string& detailBackground) {
  const WeatherType* type = WeatherTypeOf(code);
  if (type == nullptr) return;
  // Night means no valid clock, or an hour from 21 through 5. Only the page background changes at
  // night; the other images come from the table. An unknown code leaves all four outputs as they
  // were.
  const bool night = !now.valid || now.hour > 20 || now.hour < 6;
  background = night ? kNightBackground : type->background;
  weatherImage = type->weatherImage;
  panelBackground = type->panelBackground;
  detailBackground = type->detailBackground;
}

void WeatherIconOf(int code, std::string& icon) {
  if (const WeatherType* type = WeatherTypeOf(code)) icon = type->icon;
}

bool AirQualityOf(int value, std::string& word, uint32_t& colour) {
  // Zero, which Load gets when no reading arrived, and negative values leave both outputs alone
  // and return false.
  if (value <= 0) return false;
  const AirQualityLevel* level = &kAirQualityWorst;
  for (const AirQualityLevel& l : kAirQuality) {
    if (value <= l.upTo) {
      level = &l;
      break;
    }
  }
  word = level->word;
  colour = level->colour;
  return true;
}

// --- Reply parsing --------------------------------------------------------------

bool ParseWeatherReply(const std::string& text, WeatherRecord& record, const LocalClock& now) {
  // The reply travelled as UTF-8 and reaches us in GB18030, whose double-byte
  // characters may end in a backslash byte; JSON is read in UTF-8, where no
  // multi-byte character holds a quote or a backslash.
  // Building a reader costs about as much as parsing a reply: the worker
  // threads that parse keep one each.
  thread_local const std::unique_ptr<QVLib::Json::CharReader> reader = MakeReader();
  QVLib::Json::Value root;
  // The reply is converted to UTF-8 before parsing. Anything but a JSON object fails.
  if (!ParseJson(*reader, ToUtf8(text), root) || !root.isObject()) return false;

  const QVLib::Json::Value* area = Member(root, "area");
  // `area` needs three entries, the third being a pair whose second member is the district code.
  if (area == nullptr || !area->isArray() || area->size() != 3) return false;
  const QVLib::Json::Value& district = (*area)[2];
  if (!district.isArray() || district.size() != 2 || !district[1].isString()) return false;
  // The city code is set before the forecast is checked, so a reply without today's entry still
  // hands RunFetch the code for its second request.
  record.cityCode = ToAnsi(district[1].asString());

  const QVLib::Json::Value* weather = Member(root, "weather");
  if (weather == nullptr || !weather->isArray()) return false;
  const std::string today = DateText(now, "%d-%02d-%02d");
  // The array's size marks "not found".
  QVLib::Json::ArrayIndex first = weather->size();
  for (QVLib::Json::ArrayIndex i = 0; i < weather->size(); ++i) {
    const QVLib::Json::Value& entry = (*weather)[i];
    // Only objects with exactly two members are considered as days.
    if (!entry.isObject() || entry.size() != 2) continue;
    const QVLib::Json::Value* date = Member(entry, "date");
    if (date != nullptr && date->isString() && date->asString() == today) {
      first = i;
      break;
    }
  }
  if (first == weather->size()) return false;

  // The forecast is replaced only once today's entry is found; earlier failures keep the previous
  // forecast.
  record.forecast.clear();
  // Declared outside the loop so that days past the end of the list repeat the last values read.
  // For example, with today at index 5 of 8 entries, days 0 to 2 read indexes 5 to 7 and days 3 to
  // 6 repeat index 7.
  DayValues values;
  for (int d = 0; d < kForecastDays; ++d) {
    const QVLib::Json::ArrayIndex index = first + static_cast<QVLib::Json::ArrayIndex>(d);
    // Days past the end of the list repeat the last day the service gave.
    if (index < weather->size()) values = ReadDay((*weather)[index], d == 0, now);
    WeatherForecast day;
    day.day = d;
    day.low = ToAnsi(values.low);
    day.high = ToAnsi(values.high);
    day.code = ToAnsi(values.code);
    if (d == 0) {
      record.low = day.low;
      record.high = day.high;
      record.typeCode = day.code;
    }
    record.forecast.push_back(std::move(day));
  }

  if (const QVLib::Json::Value* pm25 = Member(root, "pm25")) {
    const QVLib::Json::Value* pair = Member(*pm25, "pm25");
    if (pair != nullptr && pair->isArray() && pair->size() == 2 && (*pair)[1].isString() && (*pair)[0].isInt() &&
        (*pair)[1].asString().find(DateText(now, "%d%02d%02d")) != std::string::npos) {
      const int value = (*pair)[0].asInt();
      // A reading counts only when the pair's string holds today's date as eight digits. Values
      // outside 0..1000 become 0; without a usable pair the previous value stays.
      record.airQuality = value >= 0 && value <= 1000 ? value : 0;
    }
  }

  if (const QVLib::Json::Value* realtime = Member(root, "realtime")) {
    const QVLib::Json::Value* now_weather = Member(*realtime, "weather");
    const QVLib::Json::Value* temperature = now_weather ? Member(*now_weather, "temperature") : nullptr;
    long long value = 0;
    // Signed text such as "-3" works; text without leading digits, or a value outside the int
    // range, leaves the previous temperature.
    if (temperature != nullptr && temperature->isString() && LeadingInt(temperature->asString(), value) &&
        value >= INT_MIN && value <= INT_MAX) {
      record.currentTemperature = static_cast<int>(value);
    }
  }
  return true;
}

std::string TemperatureRange(const std::string& low, const std::string& high) {
  // For example, "3" and "10" give "3~10℃", "" and "10" give "10℃", and two empty strings give "".
  if (low.empty() && high.empty()) return std::string();
  std::string range = low;
  if (!low.empty() && !high.empty()) range += "~";
  range += high;
  range += kDegreeCelsius;
  return range;
}

// --- City names -----------------------------------------------------------------

std::map<std::string, std::string> ParseCityCodes(const std::string& utf8Json) {
  std::map<std::string, std::string> table;
  QVLib::Json::Value root;
  if (!ParseJson(*MakeReader(), utf8Json, root) || !(root.isArray() || root.isObject())) return table;
  // Iterating an object visits its member values, so the top level may be an array or an object of
  // groups.
  for (const QVLib::Json::Value& group : root) {
    if (!(group.isArray() || group.isObject())) continue;
    std::string province, city, districtName, districtCode;
    bool hasProvince = false, hasCity = false;
    for (const QVLib::Json::Value& item : group) {
      const QVLib::Json::Value* name = Member(item, "name");
      const QVLib::Json::Value* code = Member(item, "code");
      if (name == nullptr || code == nullptr || !name->isString() || !code->isString()) continue;
      const std::string n = name->asString();
      const std::string c = code->asString();
      if (n.empty()) continue;
      // Code length alone decides the level: 2 for a province, 4 for a city, 9 for a district. The
      // last district in a group wins.
      switch (c.size()) {
        case 2: hasProvince = true; break;
        case 4: hasCity = true; break;
        case 9:
          districtName = n;
          districtCode = c;
          break;
        default: break;
      }
    }
    // A group counts only when it holds a province, a city and a district. A later group with the
    // same district code overwrites an earlier one.
    if (hasProvince && hasCity && !districtCode.empty()) table[ToAnsi(districtCode)] = ToAnsi(districtName);
  }
  return table;
}

std::string CityNameOf(const std::string& code) {
  // A plain static, not a leaked pointer: the module can be unloaded, and its
  // destructor then runs with the module's other statics (workers are joined
  // before that), so nothing is left behind on the heap.
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t;
    // Read once, on the first call; a missing or unreadable file leaves the table empty, so every
    // name is empty.
    if (auto text = qv::platform::ReadWholeFile(QVLib::Dir::GetCurrentPath() + "code_collect.txt")) {
      t = ParseCityCodes(*text);
    }
    return t;
  }();
  auto it = table.find(code);
  return it == table.end() ? std::string() : it->second;
}

// --- Service addresses and the cache file ---------------------------------------

std::string ReadServiceSetting(const char* key) {
  const std::string folder = QVLib::Dir::GetQVPath(QVLib::Dir::PATH_CONF);
  if (folder.empty()) return std::string();
  // customized.ini is read before config.ini; the first non-empty value wins.
  for (const char* file : {"customized.ini", "config.ini"}) {
    char value[kIniValueSize];
    if (qv::platform::ReadProfileString(folder + file, "WebService", key, "", value, sizeof value) > 0) return value;
  }
  return std::string();
}

ServiceSettings ReadServiceSettings() {
  ServiceSettings s;
  s.weatherHost = ReadServiceSetting("WeatherHost");
  s.weatherCdnHost = ReadServiceSetting("WeatherCdnHost");
  s.constellationUrl = ReadServiceSetting("ConstellationUrl");
  return s;
}

std::string WeatherCachePath() {
  return QVLib::Dir::GetQVPath(QVLib::Dir::PATH_COMMON_APPDATA) + "qelvanday/QVRili/Conf/Default/configinfo.ini";
}

// --- One load -------------------------------------------------------------------

struct WeatherFetch::Job {
  WeatherRecord record;
  std::string weatherHost;
  std::string cdnHost;
  std::function<LocalClock()> clock;
  // Set by the destructor and given to HttpGet, so a request in flight can stop early.
  std::atomic<bool> cancel{false};
  std::unique_ptr<qv::platform::Thread> thread;
};

namespace {

// Both replies are read through `scratch` and parsed into the same record, so fields the second
// reply gives overwrite the first's, and fields it lacks keep them. Parse failures are ignored.
void RunFetch(WeatherFetch::Job& job) {
  qv::platform::HttpGetOptions options;
  options.cancel = &job.cancel;
  WeatherRecord& record = job.record;
  if (!job.weatherHost.empty() &&
      qv::platform::HttpGet("http://" + job.weatherHost + "/sed_api_weather_info.php?fmt=json", record.scratch,
                            options)) {
    ParseWeatherReply(record.scratch, record, job.clock());
  }
  // The second request needs a city code, a CDN host and no cancellation.
  if (record.cityCode.empty() || job.cdnHost.empty() || job.cancel.load()) return;
  std::string code;
  QVLib::UrlEncode::EncodeQuery(record.cityCode, code);
  if (qv::platform::HttpGet(
          "http://" + job.cdnHost + "/sed_api_weather_info.php?app=guideEngine&fmt=json&code=" + code,
          record.scratch, options)) {
    ParseWeatherReply(record.scratch, record, job.clock());
  }
}

// The empty default makes a missing key read as "".
std::string ReadIni(const std::string& path, const char* section, const char* key) {
  char value[kIniValueSize];
  qv::platform::ReadProfileString(path, section, key, "", value, sizeof value);
  return value;
}

}  // namespace

// The hosts come from the WebService settings; the other options keep their defaults.
WeatherFetch::WeatherFetch(std::string cachePath) : cachePath_(std::move(cachePath)) {
  const ServiceSettings settings = ReadServiceSettings();
  options_.weatherHost = settings.weatherHost;
  options_.weatherCdnHost = settings.weatherCdnHost;
}

WeatherFetch::WeatherFetch(std::string cachePath, Options options)
    : cachePath_(std::move(cachePath)), options_(std::move(options)) {
  // A missing clock falls back to the local time.
  if (!options_.clock) options_.clock = LocalNow;
}

WeatherFetch::~WeatherFetch() {
  // Every worker is cancelled before any is waited for, so their shutdowns overlap instead of
  // running one after another.
  for (const auto& job : running_) job->cancel.store(true);
  for (const auto& job : running_) job->thread->Wait(qv::platform::kWaitForever);
}

void WeatherFetch::Reap() {
  // Drops the jobs whose thread has already ended.
  std::erase_if(running_, [](const std::shared_ptr<Job>& job) { return job->thread->Wait(0); });
}

bool WeatherFetch::WaitForWorkers(uint32_t ms) {
  const uint64_t deadline = qv::platform::TickCountMs() + ms;
  for (const auto& job : running_) {
    const uint64_t now = qv::platform::TickCountMs();
    // All waits share one deadline: with 1000 ms and a first worker that takes 700 ms, the second
    // gets at most 300 ms. Once the deadline has passed, Wait(0) only polls. The first unfinished
    // worker makes the call return false.
    if (!job->thread->Wait(now >= deadline ? 0 : static_cast<uint32_t>(deadline - now))) return false;
  }
  Reap();
  return true;
}

int WeatherFetch::Load(CurrentWeather& current) {
  // Reset first, so every early return hands back empty values.
  current = CurrentWeather();
  Reap();

  // The worker fills a copy; only a worker that ends in time hands it back,
  // so a late one writes into memory nobody reads any more.
  auto job = std::make_shared<Job>();
  // The worker starts from the last record, so fields no reply supplies keep their previous
  // values.
  job->record = record_;
  job->record.scratch.clear();
  job->weatherHost = options_.weatherHost;
  job->cdnHost = options_.weatherCdnHost;
  job->clock = options_.clock;
  job->thread = qv::platform::Thread::Create(
      [job]() -> uint32_t {
        RunFetch(*job);
        return 0;
      },
      false);
  // When no thread can be made, the result of the last load is returned.
  if (!job->thread) return loaded_;
  const bool inTime = job->thread->Wait(options_.waitMs);
  if (!inTime) {
    // Treated as failed, but what the last load learnt still counts as
    // loaded, so callers that load only when nothing is loaded do not wait
    // again. The worker runs on (bounded by the HTTP time-outs) into its
    // own copy, which is dropped when it ends.
    running_.push_back(std::move(job));
    return loaded_;
  }
  record_ = std::move(job->record);
  // A load counts only when a city code is known.
  loaded_ = record_.cityCode.empty() ? 0 : 1;
  if (loaded_ == 0) return 0;

  current.temperatureRange = TemperatureRange(record_.low, record_.high);
  current.weatherName = WeatherNameOf(record_.typeCode);
  uint32_t colour = 0;
  // The colour is not used here; a reading of 0 leaves the word empty.
  AirQualityOf(record_.airQuality, current.airQualityWord, colour);
  current.weatherType = record_.typeCode;
  current.airQuality = record_.airQuality;
  current.currentTemperature = record_.currentTemperature;
  current.forecast = record_.forecast;

  // The cache remembers the name of the code last seen, so a code the list
  // does not know keeps the name the product once showed for it. An empty
  // name there (the list once did not know the code) is looked up again.
  const bool sameCode = ReadIni(cachePath_, "cityinfo", "code") == record_.cityCode;
  if (sameCode) current.city = ReadIni(cachePath_, "cityinfo", "name");
  if (current.city.empty()) {
    current.city = CityNameOf(record_.cityCode);
    // Same code with a stored name: the name is used. Same code without a name: the list is asked,
    // and the result is written only when found. A new code: the list's answer is written even
    // when empty, so the cache records the code.
    if (!sameCode || !current.city.empty()) {
      std::string folder;
      QVLib::Dir::GetFilePath(cachePath_, folder);
      QVLib::Dir::MakeDir(folder);
      qv::platform::WriteProfileStrings(cachePath_, {{"cityinfo", "code", record_.cityCode.c_str()},
                                                     {"cityinfo", "name", current.city.c_str()}});
    }
  }

  // With anything missing, the load still counts, but the weather section of the cache is not
  // rewritten.
  if (current.city.empty() || current.temperatureRange.empty() || current.weatherName.empty() ||
      current.weatherType.empty() || current.forecast.size() != kForecastDays) {
    return 1;
  }
  const LocalClock now = options_.clock();
  // Whole seconds of wall-clock time.
  const std::string date = std::to_string(qv::platform::WallClockMicros() / 1000000);
  std::vector<std::string> sections;
  // The change entries take c_str() pointers, so the section names are built first and kept in
  // `sections`, which outlives `changes`.
  for (const WeatherForecast& day : current.forecast) sections.push_back("item" + std::to_string(day.day));
  std::vector<qv::platform::ProfileChange> changes = {
      {"weatherinfo", "date", date.c_str()},
      {"weatherinfo", "daylight", now.hour >= 8 && now.hour <= 19 ? "1" : "0"},
      {"weatherinfo", "temperature", current.temperatureRange.c_str()},
      {"weatherinfo", "desc", current.weatherName.c_str()},
      {"weatherinfo", "weathertypeindex", current.weatherType.c_str()},
  };
  for (size_t i = 0; i < current.forecast.size(); ++i) {
    const WeatherForecast& day = current.forecast[i];
    changes.push_back({sections[i].c_str(), "daylow", day.low.c_str()});
    changes.push_back({sections[i].c_str(), "dayHigh", day.high.c_str()});
    changes.push_back({sections[i].c_str(), "image", day.code.c_str()});
  }
  // All of it in one replace: a reader never sees half a forecast.
  qv::platform::WriteProfileStrings(cachePath_, changes);
  return 1;
}

}  // namespace QVCalendar
