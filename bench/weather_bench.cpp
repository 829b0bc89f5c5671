// Weather figures: ParseWeatherReply on a typical seven-day reply, and a full
// load (worker thread, two GETs to the loopback fake service, parsing, city
// naming, cache write) beside the bare baseline of the same two GETs.
// Run pinned to one core: taskset -c 0 build/bench/weather_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "QVLib/Charset.h"
#include "modules/calendar/weather.h"
#include "platform/http.h"
#include "testing/fake_service/fake_service.h"

namespace {

QVCalendar::LocalClock Noon() {
  QVCalendar::LocalClock c;
  c.year = 2026, c.month = 1, c.day = 1, c.hour = 12, c.valid = true;
  return c;
}

void BM_ParseWeatherReply(benchmark::State& state) {
  const std::string reply = QVLib::Charset::UTF8ToGB18030(qv::fake::WeatherReplyJson(qv::fake::WeatherReplyPlan()));
  for (auto _ : state) {
    QVCalendar::WeatherRecord record;
    benchmark::DoNotOptimize(QVCalendar::ParseWeatherReply(reply, record, Noon()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ParseWeatherReply)->Unit(benchmark::kMicrosecond);

struct Service {
  Service() { service.Start(); }
  qv::fake::FakeService service;
};
Service& Loopback() {
  static Service s;
  return s;
}

void BM_TwoBareGets(benchmark::State& state) {
  const std::string host = Loopback().service.HostPort();
  std::string text;
  for (auto _ : state) {
    qv::platform::HttpGet("http://" + host + "/sed_api_weather_info.php?fmt=json", text);
    qv::platform::HttpGet("http://" + host + "/sed_api_weather_info.php?app=guideEngine&fmt=json&code=110105000", text);
  }
}
BENCHMARK(BM_TwoBareGets)->Unit(benchmark::kMillisecond);

void BM_LoadWeather(benchmark::State& state) {
  QVCalendar::WeatherFetch::Options options;
  options.weatherHost = options.weatherCdnHost = Loopback().service.HostPort();
  options.clock = Noon;
  const char* tmp = std::getenv("TMPDIR");
  const std::string cache = std::string(tmp != nullptr ? tmp : "/tmp") + "/qv_weather_bench_configinfo.ini";
  QVCalendar::WeatherFetch fetch(cache, options);
  QVCalendar::CurrentWeather current;
  for (auto _ : state) {
    if (fetch.Load(current) != 1) state.SkipWithError("load failed");
  }
  std::remove(cache.c_str());
}
BENCHMARK(BM_LoadWeather)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
