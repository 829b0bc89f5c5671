// The weather and constellation behaviour of the module's objects against
// the fake service on 127.0.0.1, with the message manager delivering on this
// thread. The clock is fixed at 2026-01-01 12:00 in Shanghai (see CMake).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "QVCore/IMessageManager.h"
#include "QVLib/Dir.h"
#include "QVLog/QVLog.h"
#include "calendar/ICalendarData.h"
#include "modules/calendar/calendar_data.h"
#include "modules/calendar/weather.h"
#include "modules/calendar/xingzuo_data.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "testing/fake_service/fake_service.h"
#include "testing/recorder.h"

namespace {

using qv::fake::U8;

using qvtest::Recorder;

// Each test starts with no customized.ini and no weather cache. A Recorder is attached to the
// calendar observer message before any object is built, so every method the objects post is
// counted.
class ModuleWeather : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(AfxGetMessageManager(), nullptr);
    AfxGetMessageManager()->AttachMessage(QVCalendar::kCalendarObserverMessage, &recorder_, 9);
    ASSERT_TRUE(service_.Start());
    conf_ = QVLib::Dir::GetQVPath(QVLib::Dir::PATH_CONF);
    QVLib::Dir::MakeDir(conf_);
    // Without customized.ini the module has no service hosts, unless Configure writes them again.
    std::remove((conf_ + "customized.ini").c_str());
    // Deleting the cache forces the first load of each test to go to the fake service.
    std::remove(QVCalendar::WeatherCachePath().c_str());
  }
  void TearDown() override {
    AfxGetMessageManager()->DetachMessage(QVCalendar::kCalendarObserverMessage, &recorder_);
  }
  void Configure() {
    // Points the weather host, the CDN host and the constellation base URL at the fake service.
    // Tests that skip this see a module with no service settings.
    ASSERT_TRUE(qv::platform::WriteProfileStrings(
        conf_ + "customized.ini", {{"WebService", "WeatherHost", service_.HostPort().c_str()},
                                   {"WebService", "WeatherCdnHost", service_.HostPort().c_str()},
                                   {"WebService", "ConstellationUrl", service_.StarBaseUrl().c_str()}}));
  }
  // Returns an empty string when the log file does not exist, so the find() checks below then fail
  // instead of throwing.
  std::string Log() {
    return qv::platform::ReadWholeFile(QVLib::Dir::GetQVPath(QVLib::Dir::PATH_LOG) + "QVModCalendar.txt")
        .value_or("");
  }

  Recorder recorder_;
  qv::fake::FakeService service_;
  std::string conf_;
};

TEST_F(ModuleWeather, RefreshSendsTheWeatherAndLogsIt) {
  Configure();
  service_.SetWeather(qv::fake::WeatherReplyPlan());
  ResetLogLevel(0);
  CCalendarData calendar;
  calendar.RefreshWeather();
  // One refresh posts exactly one weather method with five string arguments. Here they are the
  // city, the temperature range, the weather name, the air-quality word and "0".
  ASSERT_EQ(recorder_.Count(QVCalendar::kMethodWeather), 1u);
  const QVLib::MessageArgs& args = recorder_.Nth(QVCalendar::kMethodWeather, 0).args;
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[0].Get<std::string>(), "朝阳区");
  EXPECT_EQ(args[1].Get<std::string>(), "-2~10℃");
  EXPECT_EQ(args[2].Get<std::string>(), "晴");
  EXPECT_EQ(args[3].Get<std::string>(), "空气良好");
  EXPECT_EQ(args[4].Get<std::string>(), "0");
  EXPECT_NE(Log().find("CCalendarData::RefreshWeatherData|加载天气成功，cityname=朝阳区"), std::string::npos);

  std::vector<QVCalendar::WeatherForecast> forecast;
  // On success the returned pointer is the address of the caller's own vector. The reply plan
  // carries seven days of forecast.
  ASSERT_EQ(calendar.GetForecast(forecast), &forecast);
  EXPECT_EQ(forecast.size(), 7u);
  int value = 0;
  unsigned colour = 0;
  // An air quality of 57 yields the value itself and the colour 0xFFFFFFFF from AirQualityOf.
  calendar.GetAirQuality(value, colour);
  EXPECT_EQ(value, 57);
  EXPECT_EQ(colour, 0xFFFFFFFFu);
  EXPECT_EQ(calendar.GetCurrentTemperature(), 3);
  std::string bg, image, panel, detail, icon;
  calendar.GetWeatherImages(0, bg, image, panel, detail);
  calendar.GetWeatherIcon(0, icon);
  EXPECT_EQ(bg, "bg_sunshine.png");  // noon
  // Index 0 maps to the icon of 晴, the weather name posted above.
  EXPECT_EQ(icon, "icon_qing.png");
}

// Without Configure the refresh still posts one weather method, with every argument empty. It logs
// the failure and sends nothing to the service.
TEST_F(ModuleWeather, WithoutServiceSettingsTheRefreshFailsCleanly) {
  ResetLogLevel(0);
  CCalendarData calendar;
  calendar.RefreshWeather();
  ASSERT_EQ(recorder_.Count(QVCalendar::kMethodWeather), 1u);
  for (const QVLib::Variant& v : recorder_.Nth(QVCalendar::kMethodWeather, 0).args) EXPECT_EQ(v.Get<std::string>(), "");
  EXPECT_NE(Log().find("CCalendarData::RefreshWeatherData|加载天气失败"), std::string::npos);
  std::vector<QVCalendar::WeatherForecast> forecast;
  // The getters fall back to their failure answers: a null forecast pointer, untouched air-quality
  // outputs and a temperature of 0.
  EXPECT_EQ(calendar.GetForecast(forecast), nullptr);
  int value = -1;
  unsigned colour = 1;
  calendar.GetAirQuality(value, colour);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(calendar.GetCurrentTemperature(), 0);
  EXPECT_TRUE(service_.Requests().empty());
}

// Instead of customized.ini, the hosts come from options on an injected WeatherFetch, whose wait
// is capped at 300 ms.
TEST_F(ModuleWeather, LoadThatMissesTheWaitKeepsTheLoadedFlagSoLaterCallsDoNotWaitAgain) {
  service_.SetWeather(qv::fake::WeatherReplyPlan());
  QVCalendar::WeatherFetch::Options options;
  options.weatherHost = options.weatherCdnHost = service_.HostPort();
  options.waitMs = 300;
  CCalendarData calendar(std::make_unique<QVCalendar::WeatherFetch>(QVCalendar::WeatherCachePath(), options));
  calendar.RefreshWeather();
  ASSERT_EQ(recorder_.Count(QVCalendar::kMethodWeather), 1u);
  EXPECT_EQ(recorder_.Nth(QVCalendar::kMethodWeather, 0).args.at(0).Get<std::string>(), "朝阳区");

  // The service now answers too late: the refresh shows no weather ...
  service_.SetDelay(3000);
  // With a 3000 ms delay the reply misses the 300 ms wait, so this second weather method has only
  // empty arguments.
  calendar.RefreshWeather();
  ASSERT_EQ(recorder_.Count(QVCalendar::kMethodWeather), 2u);
  for (const QVLib::Variant& v : recorder_.Nth(QVCalendar::kMethodWeather, 1).args) EXPECT_EQ(v.Get<std::string>(), "");
  // The request count is taken here so the check at the end can show that the getters started no
  // new load.
  const size_t requests = service_.Requests().size();

  // ... but the weather counts as loaded, so these answer at once from what
  // the object holds instead of starting another load each.
  const auto start = std::chrono::steady_clock::now();
  // The vector starts with one element, so finding it empty proves it was overwritten from the
  // object's empty forecast.
  std::vector<QVCalendar::WeatherForecast> forecast(1);
  EXPECT_EQ(calendar.GetForecast(forecast), &forecast);
  EXPECT_TRUE(forecast.empty());
  int value = -1;
  unsigned colour = 0;
  calendar.GetAirQuality(value, colour);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(calendar.GetCurrentTemperature(), 0);
  // The 250 ms bound is shorter than the 300 ms wait, so any getter that started a new load would
  // fail this check.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(service_.Requests().size(), requests);
}

// With no stored sign, the date picks the sign. 1-1 falls in the 101..120 row, and the sign is
// found again by name at its 12.22 row, hence the range (12.22-01.20). The sign is also written to
// the weather cache file.
TEST_F(ModuleWeather, NoStoredSignOnNewYearsDayGivesCapricornAndItsHoroscope) {
  Configure();
  XingzuoData stars;
  std::string sign, range, image;
  ASSERT_EQ(stars.GetConstellation(2026, 1, 1, sign, range, image), 1);
  EXPECT_EQ(sign, "摩羯座");
  EXPECT_EQ(range, "(12.22-01.20)");
  EXPECT_EQ(image, "mojie.png");
  EXPECT_EQ(qv::platform::ReadProfileValue(QVCalendar::WeatherCachePath(), "starinfo", "xingzuo"), "摩羯座");

  // The horoscope arrives later through messages. The request path uses the service key and the
  // unpadded date.
  ASSERT_TRUE(recorder_.WaitFor(QVCalendar::kMethodStarLines, 1));
  EXPECT_EQ(service_.Requests().back(), "/xingzuo/capricorn/2026-1-1");
  // A successful fetch posts 1 in the detail method. The lines method carries 1 and ten lines:
  // keys 0..3, the aspect at 4, a blank 5, the fortune label at 6 and its text at 7..9.
  EXPECT_EQ(recorder_.Nth(QVCalendar::kMethodStarDetail, 0).args.at(0).Get<int>(), 1);
  const QVLib::MessageArgs& args = recorder_.Nth(QVCalendar::kMethodStarLines, 0).args;
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0].Get<int>(), 1);
  const auto lines = args[1].Get<QVLib::IntStringMap>();
  EXPECT_EQ(lines.at(0), "幸运颜色 : 红色 ");
  EXPECT_EQ(lines.at(6), "今日运势 :");
  EXPECT_EQ(lines.size(), 10u);

  // A stored sign wins; an unknown one fetches nothing.
  stars.SetConstellation("狮子座");
  // The stored 狮子座 replaces the date's sign, so its range and key "leo" are used.
  ASSERT_EQ(stars.GetConstellation(2026, 1, 2, sign, range, image), 1);
  EXPECT_EQ(range, "(07.23-08.23)");
  ASSERT_TRUE(recorder_.WaitFor(QVCalendar::kMethodStarLines, 2));
  EXPECT_EQ(service_.Requests().back(), "/xingzuo/leo/2026-1-2");
  stars.SetConstellation("蛇夫座");
  sign = "x";
  // 蛇夫座 is in no table, so 0 is returned and the outputs keep their values.
  EXPECT_EQ(stars.GetConstellation(2026, 1, 3, sign, range, image), 0);
  EXPECT_EQ(sign, "x");

  std::string icon;
  // Index 12 lies outside 0..11 and leaves the outputs alone. Index 11 gives the Capricorn list
  // entry, whose range is unpadded, unlike SignRange.
  stars.GetSignInfo(sign, icon, range, 12);
  EXPECT_EQ(sign, "x");
  stars.GetSignInfo(sign, icon, range, 11);
  EXPECT_EQ(sign + icon + range, std::string("摩羯座") + "icon_mojie.png(12.22-1.20)");
}

// There are two rounds: no service settings, then a reply page with no summary. Each round must
// still post the detail method and the lines method, both with 0 and an empty map.
TEST_F(ModuleWeather, FailedHoroscopeStillPostsBothMethods) {
  ResetLogLevel(0);
  // Not configured, then a reply without a summary.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      Configure();
      service_.SetStarSummary("");
      service_.SetResponder([](const std::string&) {
        qv::fake::FakeService::Reply r;
        r.parts = {"<html>maintenance</html>"};
        return r;
      });
    }
    XingzuoData stars;
    std::string sign, range, image;
    ASSERT_EQ(stars.GetConstellation(2026, 1, 1, sign, range, image), 1);
    // The recorder keeps its messages across rounds, so round r waits for r + 1 lines methods.
    ASSERT_TRUE(recorder_.WaitFor(QVCalendar::kMethodStarLines, round + 1u));
    EXPECT_EQ(recorder_.Nth(QVCalendar::kMethodStarDetail, round).args.at(0).Get<int>(), 0);
    const QVLib::MessageArgs& args = recorder_.Nth(QVCalendar::kMethodStarLines, round).args;
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0].Get<int>(), 0);
    EXPECT_TRUE(args[1].Get<QVLib::IntStringMap>().empty());
  }
  // Only the request that got no reply at all is logged as failed.
  EXPECT_NE(Log().find("[XingzuoData]: XingzuoData::GetStarDetail|获取星座信息失败, url=/capricorn/2026-1-1"),
            std::string::npos);
}

TEST_F(ModuleWeather, OverlappingHoroscopeRequestsKeepTheirOwnTexts) {
  Configure();
  // The first request answers late, the second at once: each method 6 must
  // carry the text of its own reply, in the order the replies finished.
  service_.SetResponder([](const std::string& target) {
    qv::fake::FakeService::Reply r;
    const bool first = target.find("2026-1-1") != std::string::npos;
    r.delay_ms = first ? 300 : 0;
    std::string summary = qv::fake::StarSummary(false, 3);
    summary.replace(summary.find("7"), 1, first ? "1" : "2");
    r.parts = {qv::fake::StarReply("x", "d", summary)};
    return r;
  });
  XingzuoData stars;
  std::string sign, range, image;
  ASSERT_EQ(stars.GetConstellation(2026, 1, 1, sign, range, image), 1);
  ASSERT_EQ(stars.GetConstellation(2026, 1, 2, sign, range, image), 1);
  ASSERT_TRUE(recorder_.WaitFor(QVCalendar::kMethodStarLines, 2));
  // The undelayed second request finishes first, so the first lines method must carry its "2".
  EXPECT_EQ(recorder_.Nth(QVCalendar::kMethodStarLines, 0).args.at(1).Get<QVLib::IntStringMap>().at(1),
            "幸运数字 : 2 ");
  EXPECT_EQ(recorder_.Nth(QVCalendar::kMethodStarLines, 1).args.at(1).Get<QVLib::IntStringMap>().at(1),
            "幸运数字 : 1 ");
}

}  // namespace
