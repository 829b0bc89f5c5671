// qv_fake_service: the fake weather and constellation service as a program,
// for demonstrations on this machine only (it listens on 127.0.0.1).
//
//   qv_fake_service [--port N] [--delay-ms N] [--seconds N] | --help
//
// It prints the settings that point the calendar module at it and serves
// today's weather (local date) and a horoscope for every sign until it is
// stopped, or for N seconds.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "testing/fake_service/fake_service.h"

namespace {

constexpr char kUsage[] =
    "Usage: qv_fake_service [--port N] [--delay-ms N] [--seconds N]\n"
    "       qv_fake_service --help\n"
    "\n"
    "Serves a fake weather and constellation service on 127.0.0.1 and prints\n"
    "the [WebService] settings that point the calendar module at it.\n"
    "\n"
    "  --port N       listen on port N (default: a free port)\n"
    "  --delay-ms N   wait N ms before every reply\n"
    "  --seconds N    stop after N seconds (default: serve until stopped)\n"
    "  --help         this text\n";

// Decimal digits only, at most `max`.
bool ParseCount(const char* text, unsigned long max, unsigned long& value) {
  if (*text == '\0' || std::strlen(text) > 10) return false;
  value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<unsigned long>(*p - '0');
  }
  return value <= max;
}

int Usage(const std::string& complaint) {
  std::fprintf(stderr, "qv_fake_service: %s\n%s", complaint.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 0, delay = 0, seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    unsigned long* value = arg == "--port" ? &port : arg == "--delay-ms" ? &delay : arg == "--seconds" ? &seconds : nullptr;
    if (value == nullptr) return Usage("unknown argument: " + arg);
    if (i + 1 >= argc) return Usage(arg + " needs a number");
    const unsigned long max = value == &port ? 65535 : 86400000;
    if (!ParseCount(argv[++i], max, *value)) return Usage(arg + " needs a number up to " + std::to_string(max) + ": " + argv[i]);
  }
  qv::fake::FakeService service;
  service.SetWeather(qv::fake::WeatherReplyPlan(), true);
  service.SetDelay(static_cast<uint32_t>(delay));
  if (!service.Start(static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "qv_fake_service: cannot listen on 127.0.0.1:%lu\n", port);
    return 1;
  }
  std::printf("[WebService]\nWeatherHost=%s\nWeatherCdnHost=%s\nConstellationUrl=%s\n", service.HostPort().c_str(),
              service.HostPort().c_str(), service.StarBaseUrl().c_str());
  std::fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (seconds == 0 || std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return 0;
}
