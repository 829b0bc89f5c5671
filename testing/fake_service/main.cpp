// qv_fake_service: the fake weather and constellation service as a program,
// for demonstrations on this machine only (it listens on 127.0.0.1).
//
//   qv_fake_service [--port N] [--delay-ms N] [--seconds N]
//
// It prints the settings that point the calendar module at it and serves
// today's weather (local date) and a horoscope for every sign until it is
// stopped, or for N seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "testing/fake_service/fake_service.h"

int main(int argc, char** argv) {
  unsigned long port = 0, delay = 0, seconds = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const unsigned long value = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--port") == 0 && value <= 65535) {
      port = value;
    } else if (std::strcmp(argv[i], "--delay-ms") == 0) {
      delay = value;
    } else if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = value;
    } else {
      std::fprintf(stderr, "usage: %s [--port N] [--delay-ms N] [--seconds N]\n", argv[0]);
      return 2;
    }
  }
  qv::fake::FakeService service;
  service.SetWeather(qv::fake::WeatherReplyPlan(), true);
  service.SetDelay(static_cast<uint32_t>(delay));
  if (!service.Start(static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%lu\n", port);
    return 1;
  }
  std::printf("[WebService]\nWeatherHost=%s\nWeatherCdnHost=%s\nConstellationUrl=%s\n", service.HostPort().c_str(),
              service.HostPort().c_str(), service.StarBaseUrl().c_str());
  std::fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (seconds == 0 || std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return 0;
}
