// Cost of an activity report on the caller's thread.
//
//  - Refused: an action the rate control refuses (not in the rate table), so
//    only the local message is built.
//  - Queued: a report with a version, built in its send form and copied into
//    the sender's queue. The log server holds every request, so the sender
//    sits in its first post and takes no time from the caller's core; the
//    queue is emptied (outside the timing) before it fills up, so every
//    measured report is really queued, none dropped.
//  - Baseline: a plain YL_Log line of the message's length to "act.log".
//
// The activity-log switch is off (its default), so neither report writes
// act.log. Run with a throw-away data root and program folder, e.g.
//   D=$(mktemp -d); QV_COMMON_APPDATA=$D QV_APP_DIR=$D taskset -c 0 build/bench/activity_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "QVLib/Dir.h"
#include "QVLib/UserId.h"
#include "QVLog/QVLog.h"
#include "log/activity.h"
#include "platform/fs.h"
#include "testing/platform/loopback_http_server.h"

namespace {

const std::string kLine =
    "SRC:music_2.1|ACT:open|S:bench|PROD:MUSIC|VER:2.1|PLAT:WIN32|FROM:inst|UI:uid|{inst}|K:123456|U:7000013";

void SetUp() {
  static qv::platform::LoopbackHttpServer server;
  static const bool done = [] {
    server.Start([](const std::string&) {
      qv::platform::LoopbackHttpServer::Reply reply;
      reply.delay_ms = 600000;
      return reply;
    });
    QVLib::UserId::SetUserID("7000013");
    QVLib::UserId::SetInstallSRC("inst");
    const std::string conf = QVLib::Dir::GetQVPath(QVLib::Dir::PATH_CONF);
    QVLib::Dir::MakeDir(conf);
    std::ofstream(conf + "customized.ini", std::ios::trunc) << "[WebService]\nLogServer=" << server.HostPort()
                                                             << "\n";
    std::ofstream(conf + "config.ini", std::ios::trunc) << "[config]\nversion=music_2.1\n";
    LogInit("bench");
    LogSetUID("uid");
    // Files younger than a second are read again on every report; a
    // deployed installation's files are older.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(qv::platform::GetFileStamp(conf + "config.ini").settled &&
             qv::platform::GetFileStamp(conf + "customized.ini").settled) &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }();
  (void)done;
}

void ReportRefused(benchmark::State& state) {
  SetUp();
  for (auto _ : state) LogUserActMsg("open", "", nullptr);
}
BENCHMARK(ReportRefused)->UseRealTime();

void ReportQueued(benchmark::State& state) {
  SetUp();
  int queued = 0;
  for (auto _ : state) {
    LogUserActMsg("open", "", "music_2.1");
    if (++queued == 32) {
      state.PauseTiming();
      qvlog::DropQueuedReportsForTesting();
      queued = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(ReportQueued)->UseRealTime();

void PlainActLogLine(benchmark::State& state) {
  SetUp();
  for (auto _ : state) YL_Log("act.log", 4, "KNF", "%s", kLine.c_str());
}
BENCHMARK(PlainActLogLine)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
