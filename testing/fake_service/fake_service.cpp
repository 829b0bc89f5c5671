/*
 * Builds the fake service's replies and serves them. Helper functions turn a WeatherReplyPlan into
 * one-line UTF-8 JSON with an area, one weather entry per day, an optional pm25 and an optional
 * realtime section, and they format the constellation script line and its summary. FakeService
 * keeps its settings under mutex_. Start gives the loopback server a callback into Answer, which
 * runs on connection threads and takes the same lock. Answer chooses a reply from the request
 * target: a responder if one is set, then the weather path, then the constellation path, and 404
 * for anything else. SetWeather clears a raw weather body, so call SetWeatherBody after it.
 */
#include "testing/fake_service/fake_service.h"

#include <json/json.h>

#include <cstdio>

#include "QVLib/Time.h"

namespace qv::fake {
namespace {

std::string Json(const ::Json::Value& value) {
  ::Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return ::Json::writeString(builder, value);
}

std::string Date(int year, int month, int day, const char* format) {
  char buf[32];
  // The format receives year, month and day in that order. For example, 2026, 1, 5 gives
  // "2026-01-05" with "%d-%02d-%02d" and "2026010508" with "%d%02d%02d08".
  std::snprintf(buf, sizeof buf, format, year, month, day);
  return buf;
}

// Day after (year, month, day), proleptic Gregorian.
void NextDay(int& year, int& month, int& day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Divisible by 4 but not by 100, or divisible by 400: 2024 and 2000 are leap years, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month must be 1..12 to index kDays. For example, 2024-02-28 steps to 02-29, and 2026-12-31
  // steps to 2027-01-01.
  const int length = month == 2 && leap ? 29 : kDays[month - 1];
  if (++day > length) {
    day = 1;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
}

::Json::Value Pair(const std::string& name, const std::string& code) {
  ::Json::Value pair(::Json::arrayValue);
  pair.append(name);
  pair.append(code);
  return pair;
}

::Json::Value HalfDay(const std::string& code, const std::string& temperature) {
  ::Json::Value half(::Json::arrayValue);
  // Elements 0 and 2 are the plan's code and temperature; elements 1, 3 and 4 are fixed texts.
  half.append(code);
  half.append(U8(u8"天气"));
  half.append(temperature);
  half.append(U8(u8"北风"));
  half.append(U8(u8"3-4级"));
  return half;
}

// The "/<sign key>/<y>-<m>-<d>" tail of a constellation request, or empty.
bool SplitStarTarget(const std::string& target, std::string& key, std::string& date) {
  const std::string prefix = "/xingzuo/";
  // The rfind at position 0 only tests the prefix.
  if (target.rfind(prefix, 0) != 0) return false;
  const std::string rest = target.substr(prefix.size());
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  key = rest.substr(0, slash);
  // For "/xingzuo/leo/2026-1-5" this gives key "leo" and date "2026-1-5". Any later slashes stay
  // in the date. A missing slash or an empty key or date gives false.
  date = rest.substr(slash + 1);
  return !key.empty() && !date.empty();
}

}  // namespace

std::vector<WeatherDay> WeatherReplyPlan::DefaultDays(int count) {
  std::vector<WeatherDay> days;
  for (int i = 0; i < count; ++i) {
    // Day i gets the fields {i, 10+i, 7+i, -2+i}, so day 0 is {"0", "10", "7", "-2"}.
    days.push_back({std::to_string(i), std::to_string(10 + i), std::to_string(7 + i), std::to_string(-2 + i)});
  }
  return days;
}

std::string WeatherReplyJson(const WeatherReplyPlan& plan) {
  ::Json::Value root(::Json::objectValue);
  ::Json::Value area(::Json::arrayValue);
  area.append(Pair(plan.province, plan.provinceCode));
  area.append(Pair(plan.city, plan.cityCode));
  area.append(Pair(plan.district, plan.districtCode));
  root["area"] = area;

  ::Json::Value weather(::Json::arrayValue);
  // Dates advance by one day per entry, crossing months and years through NextDay. An empty days
  // list gives an empty "weather" array.
  int y = plan.year, m = plan.month, d = plan.day;
  for (const WeatherDay& day : plan.days) {
    ::Json::Value entry(::Json::objectValue);
    entry["date"] = Date(y, m, d, "%d-%02d-%02d");
    ::Json::Value info(::Json::objectValue);
    info["day"] = HalfDay(day.dayCode, day.dayTemperature);
    info["night"] = HalfDay(day.nightCode, day.nightTemperature);
    entry["info"] = info;
    weather.append(entry);
    NextDay(y, m, d);
  }
  root["weather"] = weather;

  if (plan.withPm25) {
    ::Json::Value pm25(::Json::objectValue);
    ::Json::Value pair(::Json::arrayValue);
    pair.append(plan.pm25);
    // The default date uses the plan's start date, not the advanced one, followed by "08".
    pair.append(plan.pm25Date.empty() ? Date(plan.year, plan.month, plan.day, "%d%02d%02d08") : plan.pm25Date);
    pm25["pm25"] = pair;
    pm25["level"] = 2;
    root["pm25"] = pm25;
  }
  if (!plan.realtimeTemperature.empty()) {
    ::Json::Value now(::Json::objectValue);
    now["temperature"] = plan.realtimeTemperature;
    now["img"] = "1";
    ::Json::Value realtime(::Json::objectValue);
    realtime["weather"] = now;
    realtime["time"] = "08:00";
    root["realtime"] = realtime;
  }
  return Json(root);
}

std::string StarReply(const std::string& key, const std::string& date, const std::string& summary) {
  // Fields are spliced in as given. For example, ("leo", "2026-1-5", "x") gives "var starDetail =
  // {sign:'leo',date:'2026-1-5',summary:'x'};\n".
  return "var starDetail = {sign:'" + key + "',date:'" + date + "',summary:'" + summary + "'};\n";
}

std::string StarSummary(bool withAspect, int fortuneChars) {
  std::string s = U8(u8"幸运颜色: 红色 幸运数字: 7 契合星座: 狮子座 幸运物品: 手表 ");
  if (withAspect) s += U8(u8"今日星相: 月亮进入白羊座 ");
  s += U8(u8"今日运势: ");
  static const char8_t* const kChars[] = {u8"今", u8"天", u8"适", u8"合", u8"出", u8"门", u8"走", u8"走", u8"。"};
  // The characters cycle through the nine entries, so 45 is five full rounds. A count of 0 leaves
  // only the label.
  for (int i = 0; i < fortuneChars; ++i) s += U8(kChars[i % 9]);
  return s;
}

bool FakeService::Start(uint16_t port) {
  // Every request target is answered by Answer on the server's thread; the result is whatever the
  // server's Start returns.
  return server_.Start([this](const std::string& target) { return Answer(target); }, port);
}

void FakeService::SetWeather(const WeatherReplyPlan& plan, bool followToday) {
  std::lock_guard<std::mutex> lock(mutex_);
  spec_ = plan;
  followToday_ = followToday;
  // Without this, a body set earlier would still take precedence over the new plan in Answer.
  weatherBody_.clear();
}

void FakeService::SetWeatherBody(const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  weatherBody_ = body;
}

void FakeService::SetStarSummary(const std::string& summary) {
  std::lock_guard<std::mutex> lock(mutex_);
  starSummary_ = summary;
}

void FakeService::SetDelay(uint32_t delayMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  delayMs_ = delayMs;
}

void FakeService::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

FakeService::Reply FakeService::Answer(const std::string& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A responder's Reply is returned unchanged, so delayMs_ does not apply to it. It runs while
  // mutex_ is held, so it must not call the Set methods.
  if (responder_) return responder_(target);
  Reply reply;
  // The delay applies to every built-in reply, including the 404.
  reply.delay_ms = delayMs_;
  std::string key, date;
  // Only the path prefix up to "?" is matched; the query is ignored. The host and CDN requests
  // share this path.
  if (target.rfind("/sed_api_weather_info.php?", 0) == 0) {
    if (!weatherBody_.empty()) {
      reply.parts = {weatherBody_};
    } else {
      // The plan is copied so that followToday changes only this reply's start date and leaves
      // spec_ unchanged.
      WeatherReplyPlan plan = spec_;
      if (followToday_) {
        const QVLib::Time::DateTime now;
        plan.year = now.GetYear();
        plan.month = now.GetMonth();
        plan.day = now.GetDay();
      }
      reply.parts = {WeatherReplyJson(plan)};
    }
  } else if (SplitStarTarget(target, key, date)) {
    // Only constellation replies set a content type; the others keep Reply's default.
    reply.content_type = "text/javascript; charset=utf-8";
    reply.parts = {StarReply(key, date, starSummary_)};
  } else {
    reply.status = 404;
    reply.parts = {"not found"};
  }
  return reply;
}

}  // namespace qv::fake
