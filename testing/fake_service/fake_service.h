// A fake weather and constellation service on 127.0.0.1, for tests and
// demonstrations: it answers the weather service's and its CDN host's
// "/sed_api_weather_info.php" requests with JSON replies of the shape the
// calendar module reads, and the constellation service's
// "<base>/<sign key>/<year>-<month>-<day>" requests with a script line that
// carries "summary:'...'".
//
// Thread contract: configure (Set...) before or between requests from one
// thread; replies are built on the server's connection threads under a lock.
//
// All texts handed to and produced by this file are UTF-8 (what goes over
// the wire); build them with u8"..." literals, since narrow literals of this
// project are GB18030.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testing/platform/loopback_http_server.h"

namespace qv::fake {

// UTF-8 text of a u8 literal as a std::string.
inline std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

struct WeatherDay {
  std::string dayCode, dayTemperature;      // "day" array elements 0 and 2
  std::string nightCode, nightTemperature;  // "night" array elements 0 and 2
};

struct WeatherReplyPlan {
  // "area": province, city, district, each [name, code].
  std::string province = U8(u8"北京市"), provinceCode = "11";
  std::string city = U8(u8"北京市"), cityCode = "1101";
  std::string district = U8(u8"朝阳区"), districtCode = "110105000";
  // The date of the first "weather" entry and the days from it.
  int year = 2026, month = 1, day = 1;
  std::vector<WeatherDay> days = DefaultDays(7);
  // "pm25": [value, date text]; the date text defaults to "YYYYMMDD08" of the first day.
  bool withPm25 = true;
  int pm25 = 57;
  std::string pm25Date;
  // "realtime": {"weather": {"temperature": ...}}; empty leaves it out.
  std::string realtimeTemperature = "3";

  // Days with codes 0, 1, 2, ... (day) and 7, 8, ... (night) and temperatures
  // that differ per day.
  static std::vector<WeatherDay> DefaultDays(int count);
};

// The JSON reply (UTF-8) for a plan.
std::string WeatherReplyJson(const WeatherReplyPlan& plan);

// The constellation reply line around a summary (UTF-8).
std::string StarReply(const std::string& key, const std::string& date, const std::string& summary);
// A summary with every label; the fortune text has `fortuneChars` Chinese
// characters after its label.
std::string StarSummary(bool withAspect = true, int fortuneChars = 45);

class FakeService {
 public:
  using Reply = platform::LoopbackHttpServer::Reply;
  // Builds the reply to one request target; replaces the built-in answers.
  using Responder = std::function<Reply(const std::string& target)>;

  FakeService() = default;
  ~FakeService() { Stop(); }

  // Serves on 127.0.0.1 (`port` 0: a port the system chooses).
  bool Start(uint16_t port = 0);
  void Stop() { server_.Stop(); }
  std::string HostPort() const { return server_.HostPort(); }
  // "http://127.0.0.1:<port>/xingzuo", the base URL of the constellation part.
  std::string StarBaseUrl() const { return "http://" + HostPort() + "/xingzuo"; }
  std::vector<std::string> Requests() const { return server_.Requests(); }

  // Built-in answers: the weather reply of `plan` on both weather paths
  // (today's date when `followToday`), a summary on the constellation path,
  // 404 elsewhere; `delayMs` before every reply.
  void SetWeather(const WeatherReplyPlan& plan, bool followToday = false);
  void SetWeatherBody(const std::string& body);
  void SetStarSummary(const std::string& summary);
  void SetDelay(uint32_t delayMs);
  void SetResponder(Responder responder);

 private:
  Reply Answer(const std::string& target);

  platform::LoopbackHttpServer server_;
  std::mutex mutex_;
  WeatherReplyPlan spec_;
  bool followToday_ = false;
  std::string weatherBody_;  // replaces the plan's reply when set
  std::string starSummary_ = StarSummary();
  uint32_t delayMs_ = 0;
  Responder responder_;
};

}  // namespace qv::fake
