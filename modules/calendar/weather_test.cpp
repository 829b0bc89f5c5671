/*
 * Tests the weather module against its header: the weather-type and air-quality tables,
 * temperature joining, reply parsing at a fixed local time, city-code lists, and whole
 * WeatherFetch loads against a local fake weather service. Parsing tests build replies from a
 * WeatherReplyPlan in UTF-8 and convert them to GB18030, the form the HTTP client hands over. Load
 * tests give each test its own cache file and point the weather and CDN hosts at the same fake
 * service, so every request can be inspected and the cache read back through the profile
 * functions.
 */
#include "modules/calendar/weather.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "QVLib/Charset.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "testing/fake_service/fake_service.h"

namespace QVCalendar {
namespace {

using qv::fake::U8;
using qv::fake::WeatherReplyPlan;

// Builds a clock marked valid; 2026-01-01 is the day the parsing tests treat as today, e.g. an
// air-quality date of "2026010108" counts as today's and "2025123108" does not.
LocalClock At(int hour, int minute, int year = 2026, int month = 1, int day = 1) {
  LocalClock c;
  c.year = year, c.month = month, c.day = day, c.hour = hour, c.minute = minute, c.valid = true;
  return c;
}

// The reply converted as the HTTP client hands it over (GB18030).
std::string Reply(const WeatherReplyPlan& plan) { return QVLib::Charset::UTF8ToGB18030(qv::fake::WeatherReplyJson(plan)); }

// Uses QV_TEST_TMP, or /tmp when it is unset, and deletes any file an earlier run left at the
// path, so cache assertions start with no file.
std::string TestFile(const std::string& name) {
  const char* dir = std::getenv("QV_TEST_TMP");
  std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
  std::remove(path.c_str());
  return path;
}

// --- Tables -----------------------------------------------------------------------

TEST(WeatherTypes, NamesImagesAndIconsFollowTheTable) {
  EXPECT_EQ(WeatherNameOf("0"), "晴");
  EXPECT_EQ(WeatherNameOf("7"), "小雨");
  EXPECT_EQ(WeatherNameOf("43"), "霰");
  // "44" has a table entry but no name, because entry 44 is the empty one whose code is 1001.
  for (const char* none : {"44", "53", "-1", "", "x"}) EXPECT_EQ(WeatherNameOf(none), "") << none;
  EXPECT_EQ(WeatherTypeOf(44)->code, 1001);
  EXPECT_EQ(WeatherTypeOf(20)->code, 20);
  EXPECT_EQ(WeatherTypeOf(45), nullptr);

  std::string bg = "b", image = "i", panel = "p", detail = "d", icon = "c";
  // 53 is outside 0..44, so all five outputs keep their previous single letters.
  WeatherImagesOf(53, At(12, 0), bg, image, panel, detail);
  WeatherIconOf(53, icon);
  EXPECT_EQ(bg + image + panel + detail + icon, "bipdc");  // untouched
  // Entry 44 exists but holds empty texts, so every output is overwritten with an empty string.
  WeatherImagesOf(44, At(12, 0), bg, image, panel, detail);
  WeatherIconOf(44, icon);
  EXPECT_EQ(bg + image + panel + detail + icon, "");

  WeatherImagesOf(32, At(12, 0), bg, image, panel, detail);
  WeatherIconOf(32, icon);
  EXPECT_EQ(bg, "bg_sand-storm.png");
  EXPECT_EQ(image, "weather_fuchen.png");
  EXPECT_EQ(panel, "bg_sand-storm.png");
  EXPECT_EQ(detail, "bg_sandstorm_detail.png");
  EXPECT_EQ(icon, "icon_shachenbao");

  // The night background from 21:00 to 05:59, and when the time is unknown.
  struct {
    int hour;
    bool night;
  } hours[] = {{5, true}, {6, false}, {20, false}, {21, true}, {0, true}};
  // Hours 5 and 21 are the inclusive edges of the night range, and 6 and 20 are the first and last
  // day hours; only the background changes, while the panel background keeps the type's own image.
  for (const auto& h : hours) {
    WeatherImagesOf(1, At(h.hour, 30), bg, image, panel, detail);
    EXPECT_EQ(bg, h.night ? "bg_night.png" : "bg_cloudy.png") << h.hour;
    EXPECT_EQ(panel, "bg_cloudy.png");
  }
  // A default LocalClock has valid false, and an unknown time counts as night.
  WeatherImagesOf(1, LocalClock(), bg, image, panel, detail);
  EXPECT_EQ(bg, "bg_night.png");
}

TEST(AirQuality, ScaleBoundaries) {
  struct {
    int value;
    const char* word;
    uint32_t colour;
  } cases[] = {{1, "空气清新", 0xFFA4FF92u},   {50, "空气清新", 0xFFA4FF92u},  {51, "空气良好", 0xFFFFFFFFu},
               {100, "空气良好", 0xFFFFFFFFu}, {101, "轻度污染", 0xFF36FFDCu}, {200, "中度污染", 0xFF00F1FFu},
               {300, "重度污染", 0xFF51A3FFu}, {301, "严重污染", 0xFF667FFFu}, {1000, "严重污染", 0xFF667FFFu}};
  // The cases sit on the band edges of the scale: 1 and 50, 51 and 100, 101, 200, 300, then 301
  // and above.
  for (const auto& c : cases) {
    std::string word;
    uint32_t colour = 0;
    EXPECT_TRUE(AirQualityOf(c.value, word, colour));
    EXPECT_EQ(word, c.word) << c.value;
    EXPECT_EQ(colour, c.colour) << c.value;
  }
  std::string word = "w";
  uint32_t colour = 7;
  // Values of 0 and below return false and leave the sentinel word and colour as they were.
  EXPECT_FALSE(AirQualityOf(0, word, colour));
  EXPECT_FALSE(AirQualityOf(-3, word, colour));
  EXPECT_EQ(word, "w");
  EXPECT_EQ(colour, 7u);
}

TEST(TemperatureRange, JoinsWhatIsThere) {
  EXPECT_EQ(TemperatureRange("-2", "10"), "-2~10℃");
  // A missing high drops the tilde but keeps the degree sign on the low; two empty values give no
  // sign at all.
  EXPECT_EQ(TemperatureRange("-2", ""), "-2℃");
  EXPECT_EQ(TemperatureRange("", "10"), "10℃");
  EXPECT_EQ(TemperatureRange("", ""), "");
}

// --- Reply parsing --------------------------------------------------------------

TEST(ParseWeatherReply, FillsTodayForecastAirQualityAndCurrentTemperature) {
  WeatherRecord r;
  // In the default plan, forecast day d has code d, high 10+d and low -2+d, so today reads low -2,
  // high 10 and code "0".
  ASSERT_TRUE(ParseWeatherReply(Reply(WeatherReplyPlan()), r, At(12, 0)));
  EXPECT_EQ(r.cityCode, "110105000");
  EXPECT_EQ(r.low, "-2");
  EXPECT_EQ(r.high, "10");
  EXPECT_EQ(r.typeCode, "0");
  EXPECT_EQ(r.airQuality, 57);
  EXPECT_EQ(r.currentTemperature, 3);
  ASSERT_EQ(r.forecast.size(), 7u);
  for (int d = 0; d < 7; ++d) {
    EXPECT_EQ(r.forecast[d].day, d);
    EXPECT_EQ(r.forecast[d].code, std::to_string(d));
    EXPECT_EQ(r.forecast[d].high, std::to_string(10 + d));
    EXPECT_EQ(r.forecast[d].low, std::to_string(-2 + d));
  }
}

TEST(ParseWeatherReply, LocalHourChoosesDayOrNightAndSkipsJustAfterMidnight) {
  struct {
    int hour, minute;
    const char* todayCode;  // day code "0", night code "7"
    bool empty;
  } cases[] = {{7, 59, "7", false}, {8, 0, "0", false},  {19, 59, "0", false}, {20, 0, "7", false},
               {0, 10, "", true},   {0, 19, "", true},   {0, 20, "7", false}};
  // Today's code comes from the day half from 08:00 to 19:59 and from the night half otherwise;
  // from 00:00 to 00:19 no entry is taken as today, so every value stays empty, later days
  // included, while the parse still succeeds with seven entries.
  for (const auto& c : cases) {
    WeatherRecord r;
    ASSERT_TRUE(ParseWeatherReply(Reply(WeatherReplyPlan()), r, At(c.hour, c.minute))) << c.hour << ":" << c.minute;
    EXPECT_EQ(r.typeCode, c.todayCode) << c.hour << ":" << c.minute;
    ASSERT_EQ(r.forecast.size(), 7u);
    // Later days always take the day code.
    EXPECT_EQ(r.forecast[1].code, c.empty ? "" : "1");
    EXPECT_EQ(r.low.empty(), c.empty);
    EXPECT_EQ(r.forecast[6].high.empty(), c.empty);
  }
}

TEST(ParseWeatherReply, StartsAtTodayAndRepeatsTheLastDayGiven) {
  WeatherReplyPlan plan;
  // The reply starts one day before the clock's date, so plan index 1 is today and typeCode
  // becomes "1".
  plan.year = 2025, plan.month = 12, plan.day = 31;  // yesterday first
  plan.days = WeatherReplyPlan::DefaultDays(5);      // today and three more
  WeatherRecord r;
  ASSERT_TRUE(ParseWeatherReply(Reply(plan), r, At(12, 0)));
  ASSERT_EQ(r.forecast.size(), 7u);
  EXPECT_EQ(r.typeCode, "1");
  // Five plan days cover today and three more (forecast 0..3); days 4..6 repeat plan index 4,
  // whose code is "4", high 10+4 and low -2+4.
  for (int d = 3; d < 7; ++d) {
    EXPECT_EQ(r.forecast[d].day, d);
    EXPECT_EQ(r.forecast[d].code, "4");
    EXPECT_EQ(r.forecast[d].high, "14");
    EXPECT_EQ(r.forecast[d].low, "2");
  }
}

TEST(ParseWeatherReply, AirQualityNeedsTodaysDateAndARange) {
  struct {
    int value;
    std::string date;
    int want;
  } cases[] = {{57, "2026010108", 57}, {0, "2026010108", 0},  {1000, "x20260101", 1000},
               {1001, "2026010108", 0}, {-5, "2026010108", 0}, {57, "2025123108", 33}};
  // A value in 0..1000 dated today is taken, 0 included; 1001 or -5 dated today set it to 0; a
  // reply dated yesterday keeps the earlier 33; a date with a leading "x" still counts as today.
  for (const auto& c : cases) {
    WeatherReplyPlan plan;
    plan.pm25 = c.value;
    plan.pm25Date = c.date;
    WeatherRecord r;
    r.airQuality = 33;
    ASSERT_TRUE(ParseWeatherReply(Reply(plan), r, At(12, 0)));
    EXPECT_EQ(r.airQuality, c.want) << c.value << " " << c.date;
  }
  // A value of another type is ignored.
  WeatherRecord r;
  r.airQuality = 33;
  std::string text = Reply(WeatherReplyPlan());
  // Swaps the 4-character text "[57," for its quoted form, so the first element becomes the string
  // "57".
  text.replace(text.find("[57,"), 4, "[\"57\",");
  ASSERT_TRUE(ParseWeatherReply(text, r, At(12, 0)));
  EXPECT_EQ(r.airQuality, 33);
}

TEST(ParseWeatherReply, MalformedRepliesFailWithoutCrashingOrTouchingTheRecord) {
  const std::string good = Reply(WeatherReplyPlan());
  // 100000 opening brackets check that very deep nesting fails instead of crashing.
  std::string deep(100000, '[');
  // A usable area with an empty weather list, padded to 10 MiB; it is one of the only-area cases
  // below.
  const std::string huge = "{\"area\":[1,2,[\"x\",\"1\"]],\"weather\":[],\"pad\":\"" + std::string(10 << 20, 'a') + "\"}";
  // Each case fails before a city code is stored: no JSON, a truncated reply or one with trailing
  // text, a root that is not an object, and "area" values that are not an array whose third
  // element is an array with a string second element.
  const std::string cases[] = {
      "",
      "not json",
      good.substr(0, good.size() / 2),
      good + "trailing",
      deep,
      "[1,2,3]",
      "{\"area\":{\"a\":1}}",
      "{\"area\":[[\"a\",\"1\"],[\"b\",\"2\"]]}",
      "{\"area\":[1,2,[\"x\"]]}",
      "{\"area\":[1,2,[\"x\",5]]}",
      "{\"area\":[1,2,3],\"weather\":[]}",
      "\xFF\xFE\x80{\"area\"",
  };
  for (const std::string& text : cases) {
    WeatherRecord r;
    r.cityCode = "keep";
    r.low = "1";
    EXPECT_FALSE(ParseWeatherReply(text, r, At(12, 0))) << text.substr(0, 40);
    EXPECT_EQ(r.cityCode, "keep");
    EXPECT_EQ(r.low, "1");
  }
  // A usable area but no usable weather changes only the city code.
  const std::string onlyArea[] = {
      huge,
      "{\"area\":[1,2,[\"x\",\"9\"]],\"weather\":{\"date\":\"2026-01-01\"}}",
      "{\"area\":[1,2,[\"x\",\"9\"]],\"weather\":[{\"date\":\"2026-01-01\",\"info\":{},\"more\":1}]}",
      "{\"area\":[1,2,[\"x\",\"9\"]],\"weather\":[{\"date\":20260101,\"info\":{}}]}",
  };
  // Each has a usable area but a weather value that is an object, a today entry with an extra key,
  // or a numeric date; the city code is stored while low and the two-entry forecast stay as they
  // were.
  for (const std::string& text : onlyArea) {
    WeatherRecord r;
    r.low = "1";
    r.forecast.resize(2);
    EXPECT_FALSE(ParseWeatherReply(text, r, At(12, 0))) << text.substr(0, 60);
    EXPECT_FALSE(r.cityCode.empty());
    EXPECT_EQ(r.low, "1");
    EXPECT_EQ(r.forecast.size(), 2u);
  }
}

TEST(ParseWeatherReply, WronglyTypedDaysGiveEmptyValues) {
  // Day 0's "day" array shortened to four elements and its night code made a number.
  WeatherReplyPlan plan;
  plan.days = WeatherReplyPlan::DefaultDays(1);
  std::string json = qv::fake::WeatherReplyJson(plan);
  // The edits are made on the UTF-8 text before conversion, so the lengths counted here match the
  // bytes being replaced.
  const size_t day = json.find("\"day\":[");
  // Removes the quoted "3-4级" element and the one character after it, leaving day 0's day array
  // four elements long.
  json.replace(json.find("\"3-4", day), std::string("\"3-4级\"").size() + 1, "");  // drop the fifth element
  // The twelve characters are "night":["7" (7 for the quoted key, 1 for the colon, 1 for the
  // bracket, 3 for the quoted 7); the replacement makes the night code the number 7.
  json.replace(json.find("\"night\":[\"7\""), 12, "\"night\":[7");
  WeatherRecord r;
  // At 22:00 today's code comes from the night array, so the numeric night code leaves typeCode
  // empty while the untouched night low still reads -2.
  ASSERT_TRUE(ParseWeatherReply(QVLib::Charset::UTF8ToGB18030(json), r, At(22, 0)));
  EXPECT_EQ(r.high, "");   // the day array is too short
  EXPECT_EQ(r.typeCode, "");  // the night code is not a string
  EXPECT_EQ(r.low, "-2");
}

TEST(ParseWeatherReply, ReadsRepliesWhoseGb18030TextHoldsBackslashBytes) {
  // 誠 is D5 5C in GB18030: read as JSON in that form its second byte would
  // escape the closing quote.
  WeatherReplyPlan plan;
  plan.district = U8(u8"誠区");
  WeatherRecord r;
  ASSERT_TRUE(ParseWeatherReply(Reply(plan), r, At(12, 0)));
  EXPECT_EQ(r.cityCode, "110105000");
}

// --- City names -----------------------------------------------------------------

TEST(CityCodes, OnlyCompleteGroupsCount) {
  // A group counts as three entries with string codes and a non-empty district name, either in an
  // array or as an object's three members; the two-entry group, the empty name, the numeric code
  // and the non-group items are skipped.
  const std::string text = U8(u8R"([
    [{"name":"北京市","code":"11"},{"name":"北京市","code":"1101"},{"name":"朝阳区","code":"110105000"}],
    [{"name":"河北省","code":"13"},{"name":"桥西区","code":"130104000"}],
    [{"name":"X","code":"13"},{"name":"Y","code":"1301"},{"name":"","code":"130102000"}],
    [{"name":"X","code":"13"},{"name":"Y","code":"1301"},{"name":"Z","code":130103000}],
    {"a":{"name":"广东省","code":"44"},"b":{"name":"广州市","code":"4401"},"c":{"name":"天河区","code":"440106000"}},
    "junk", 5
  ])");
  const auto table = ParseCityCodes(text);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at("110105000"), "朝阳区");
  EXPECT_EQ(table.at("440106000"), "天河区");
  EXPECT_TRUE(ParseCityCodes("[[").empty());
  EXPECT_TRUE(ParseCityCodes("").empty());
}

TEST(CityCodes, ShippedListNamesCapitalsAndMunicipalDistricts) {
  const struct {
    const char* code;
    const char* name;
  } cases[] = {{"110105000", "朝阳区"}, {"310115000", "浦东新区"}, {"500103000", "渝中区"},
               {"120101000", "和平区"}, {"440106000", "天河区"},   {"540102000", "城关区"}};
  // Reads the shipped list through CityNameOf; the six-digit prefix of a known code does not
  // match.
  for (const auto& c : cases) EXPECT_EQ(CityNameOf(c.code), c.name) << c.code;
  EXPECT_EQ(CityNameOf("110105"), "");
  EXPECT_EQ(CityNameOf(""), "");
}

// --- Loads against the fake service ---------------------------------------------

class WeatherLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start());
    cache_ = TestFile(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".ini");
  }
  // Both hosts point at the one fake service, so both requests of a load are recorded there; hour
  // 12 makes today's code come from the day half.
  std::unique_ptr<WeatherFetch> Fetch(uint32_t waitMs = 15000, int hour = 12) {
    WeatherFetch::Options options;
    options.weatherHost = service_.HostPort();
    options.weatherCdnHost = service_.HostPort();
    options.waitMs = waitMs;
    options.clock = [hour] { return At(hour, 0); };
    return std::make_unique<WeatherFetch>(cache_, options);
  }
  std::optional<std::string> Ini(const char* section, const char* key) {
    return qv::platform::ReadProfileValue(cache_, section, key);
  }

  qv::fake::FakeService service_;
  std::string cache_;
};

TEST_F(WeatherLoad, FullLoadFillsCurrentWeatherForecastAndCache) {
  auto fetch = Fetch();
  CurrentWeather w;
  ASSERT_EQ(fetch->Load(w), 1);
  EXPECT_EQ(w.city, "朝阳区");
  EXPECT_EQ(w.temperatureRange, "-2~10℃");
  EXPECT_EQ(w.weatherName, "晴");
  // 57 falls in the 51..100 band, so the word is that band's.
  EXPECT_EQ(w.airQualityWord, "空气良好");
  EXPECT_EQ(w.weatherType, "0");
  EXPECT_EQ(w.airQuality, 57);
  EXPECT_EQ(w.currentTemperature, 3);
  ASSERT_EQ(w.forecast.size(), 7u);

  // The code of the first reply goes to the CDN host.
  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "/sed_api_weather_info.php?fmt=json");
  EXPECT_EQ(requests[1], "/sed_api_weather_info.php?app=guideEngine&fmt=json&code=110105000");

  EXPECT_EQ(Ini("cityinfo", "code"), "110105000");
  EXPECT_EQ(Ini("cityinfo", "name"), "朝阳区");
  EXPECT_EQ(Ini("weatherinfo", "daylight"), "1");
  EXPECT_EQ(Ini("weatherinfo", "temperature"), "-2~10℃");
  EXPECT_EQ(Ini("weatherinfo", "desc"), "晴");
  EXPECT_EQ(Ini("weatherinfo", "weathertypeindex"), "0");
  EXPECT_GT(std::atoll(Ini("weatherinfo", "date").value_or("0").c_str()), 1700000000LL);
  for (int d = 0; d < 7; ++d) {
    const std::string item = "item" + std::to_string(d);
    EXPECT_EQ(Ini(item.c_str(), "daylow"), std::to_string(-2 + d));
    EXPECT_EQ(Ini(item.c_str(), "dayHigh"), std::to_string(10 + d));
    EXPECT_EQ(Ini(item.c_str(), "image"), std::to_string(d));
  }
}

TEST_F(WeatherLoad, CityNameComesFromTheCacheWhenTheCodeMatches) {
  ASSERT_TRUE(qv::platform::WriteProfileStrings(cache_, {{"cityinfo", "code", "110105000"},
                                                         {"cityinfo", "name", "望京"}}));
  CurrentWeather w;
  // The cached name wins because its code equals the reply's 110105000.
  ASSERT_EQ(Fetch()->Load(w), 1);
  EXPECT_EQ(w.city, "望京");
  EXPECT_EQ(Ini("cityinfo", "name"), "望京");

  // Another code, or the same code with an empty name (a code the list
  // once did not know): named from the list and written back.
  for (const char* code : {"310115000", "110105000"}) {
    ASSERT_TRUE(qv::platform::WriteProfileStrings(cache_, {{"cityinfo", "code", code}, {"cityinfo", "name", ""}}));
    // For 310115000 the cached code differs from the reply's, so the name comes from the list, and
    // code and name are both rewritten.
    ASSERT_EQ(Fetch()->Load(w), 1) << code;
    EXPECT_EQ(w.city, "朝阳区") << code;
    EXPECT_EQ(Ini("cityinfo", "code"), "110105000") << code;
    EXPECT_EQ(Ini("cityinfo", "name"), "朝阳区") << code;
  }
}

TEST_F(WeatherLoad, IncompleteWeatherIsShownButNotCached) {
  WeatherReplyPlan plan;
  plan.days = {{"", "", "", "5"}};  // only a low temperature
  service_.SetWeather(plan);
  CurrentWeather w;
  // The range shows the low alone and the city is still cached, but no weather section is written.
  ASSERT_EQ(Fetch()->Load(w), 1);
  EXPECT_EQ(w.temperatureRange, "5℃");
  EXPECT_EQ(w.weatherName, "");
  EXPECT_EQ(w.forecast.size(), 7u);
  EXPECT_EQ(Ini("cityinfo", "name"), "朝阳区");
  EXPECT_FALSE(Ini("weatherinfo", "temperature").has_value());
}

TEST_F(WeatherLoad, FailedLoadsKeepTheRecordAndNeverTouchTheCache) {
  ASSERT_TRUE(qv::platform::WriteProfileStrings(cache_, {{"cityinfo", "code", "110105000"},
                                                         {"cityinfo", "name", "朝阳区"},
                                                         {"weatherinfo", "desc", "晴"}}));
  const auto before = qv::platform::ReadWholeFile(cache_);

  // Nothing configured, and a service that answers garbage: no city code, nothing written.
  CurrentWeather w;
  // Empty hosts mean no address, so the load fails and the flag stays 0.
  WeatherFetch unconfigured(cache_, WeatherFetch::Options{});
  EXPECT_EQ(unconfigured.Load(w), 0);
  EXPECT_EQ(w.city, "");
  service_.SetWeatherBody("<html>busy</html>");
  auto fetch = Fetch();
  // The HTML body is not JSON, so no city code is learnt and the flag stays 0.
  EXPECT_EQ(fetch->Load(w), 0);
  EXPECT_EQ(qv::platform::ReadWholeFile(cache_), before);

  // After a good load, a failing fetch leaves the last answers in the record.
  service_.SetWeather(WeatherReplyPlan());
  ASSERT_EQ(fetch->Load(w), 1);
  service_.SetWeatherBody("{\"area\":7}");
  // {"area":7} fails to parse, yet the flag is 1 because the record still holds the previous code,
  // and current is filled from the kept values.
  ASSERT_EQ(fetch->Load(w), 1);
  EXPECT_EQ(w.temperatureRange, "-2~10℃");
  EXPECT_EQ(fetch->Record().forecast.size(), 7u);
}

TEST_F(WeatherLoad, ReplyAfterTheWaitFailsTheLoadAndChangesNothing) {
  constexpr uint32_t kWaitMs = 400;
  auto fetch = Fetch(kWaitMs);
  CurrentWeather w;
  ASSERT_EQ(fetch->Load(w), 1);
  const auto cacheBefore = qv::platform::ReadWholeFile(cache_);

  // Now the first request takes 2 s and would bring another city.
  WeatherReplyPlan other;
  other.districtCode = "310115000";
  other.days = WeatherReplyPlan::DefaultDays(2);
  const std::string late = qv::fake::WeatherReplyJson(other);
  // Only the first request is delayed; the CDN request is answered at once, so the late worker can
  // still finish.
  service_.SetResponder([late](const std::string& target) {
    qv::fake::FakeService::Reply r;
    r.parts = {late};
    if (target == "/sed_api_weather_info.php?fmt=json") r.delay_ms = 2000;
    return r;
  });
  // The load gives up after the wait: the current weather is empty, and the
  // loaded flag stays what the last load made it.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch->Load(w), 1);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Allows 10 ms of timer slack below the wait; the upper bound shows that the load did not wait
  // for the 2-second reply.
  EXPECT_GE(waited, std::chrono::milliseconds(kWaitMs - 10));
  EXPECT_LT(waited, std::chrono::milliseconds(1900));
  EXPECT_EQ(w.city, "");
  EXPECT_TRUE(w.forecast.empty());

  // The worker gets its reply at 2 s, asks the CDN host and ends; none of it
  // reaches the record or the cache.
  ASSERT_TRUE(fetch->WaitForWorkers(20000));
  EXPECT_EQ(service_.Requests().back(), "/sed_api_weather_info.php?app=guideEngine&fmt=json&code=310115000");
  EXPECT_EQ(fetch->Record().cityCode, "110105000");
  // The late reply had two days, so its day 6 would repeat day 1's high of 11; "16" is 10+6 from
  // the first load.
  EXPECT_EQ(fetch->Record().forecast.at(6).high, "16");
  EXPECT_EQ(qv::platform::ReadWholeFile(cache_), cacheBefore);

  // A first load that misses the wait leaves the flag at 0.
  auto fresh = Fetch(kWaitMs);
  // A fresh record has no earlier load, so the flag it keeps is the initial 0.
  EXPECT_EQ(fresh->Load(w), 0);
}

}  // namespace
}  // namespace QVCalendar
