// Cost of an activity report on the caller's thread.
//
//  - Refused: an action the rate control refuses (not in the rate table), so
//    only the local message is built.
//  - Queued: a report with a version, built in its send form and handed to
//    the sender's queue (the sender posts to a loopback server; when the
//    queue is full the report is dropped, at the same cost to the caller).
//  - Baseline: a plain YL_Log line of the message's length to "act.log".
//
// Run with a throw-away data root, e.g.
//   QV_COMMON_APPDATA=$(mktemp -d) taskset -c 0 build/bench/activity_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "QVLib/Dir.h"
#include "QVLog/QVLog.h"
#include "testing/platform/loopback_http_server.h"

namespace {

const std::string kLine =
    "SRC:music_2.1|ACT:open|S:bench|PROD:MUSIC|VER:2.1|PLAT:WIN32|FROM:inst|UI:uid|{inst}|K:123456|U:user12345";

qv::platform::LoopbackHttpServer& Server() {
  static qv::platform::LoopbackHttpServer server;
  static const bool started = [] {
    server.Start([](const std::string&) { return qv::platform::LoopbackHttpServer::Reply{}; });
    const std::string conf = QVLib::Dir::GetQVPath(QVLib::Dir::PATH_CONF);
    QVLib::Dir::MakeDir(conf);
    std::ofstream(conf + "customized.ini", std::ios::trunc) << "[WebService]\nLogServer=" << server.HostPort()
                                                             << "\n";
    std::ofstream(conf + "config.ini", std::ios::trunc) << "[config]\nversion=music_2.1\n";
    LogInit("bench");
    return true;
  }();
  (void)started;
  return server;
}

void ReportRefused(benchmark::State& state) {
  Server();
  for (auto _ : state) LogUserActMsg("open", "", nullptr);
}
BENCHMARK(ReportRefused)->UseRealTime();

void ReportQueued(benchmark::State& state) {
  Server();
  for (auto _ : state) LogUserActMsg("open", "", "music_2.1");
}
BENCHMARK(ReportQueued)->UseRealTime();

void PlainActLogLine(benchmark::State& state) {
  Server();
  for (auto _ : state) YL_Log("act.log", 4, "KNF", "%s", kLine.c_str());
}
BENCHMARK(PlainActLogLine)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
