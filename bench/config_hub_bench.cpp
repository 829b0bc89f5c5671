// How fast a configuration change reaches another process, beside one bare
// call-hub round trip in the same run:
//  - BM_BareHubRoundTrip: SendWithReply from a bare client of this process to
//    a bare client of another process that answers at once;
//  - BM_SetIntSeenByAnotherProcess: from the start of SetInt here to
//    OnConfigChanged on the other process's UI thread (its monotonic clock,
//    which this process shares). 1,000 changes, one at a time;
//  - BM_AnnouncementSeenByAnotherProcess: the same for NotifyChange, the
//    announcement without the file write: the hub's part of a change.
// Counters: median and p99 in microseconds, the median time of the call
// itself, and the median over the median round trip (x_round_trip). Pinned
// to one core the delivery may run before the call returns, so the call's
// time includes part of it: the file write's share is SetInt's median less
// the announcement's.
// Run pinned (the peers inherit the pinning): taskset -c 0 build/bench/config_hub_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "QVConfig/IConfigManager.h"
#include "QVCore/IMessageManager.h"
#include "QVLib/Dir.h"
#include "hubwire/hubwire.h"
#include "platform/event_loop.h"
#include "testing/config/bare_hub_callback.h"
#include "testing/config/peer_process.h"

namespace {

using qv::config::testing::PeerProcess;

constexpr int kChanges = 1000;
double g_round_trip_median_us = 0;

// A private data root and a program folder holding the hub library. The
// libraries resolve their folders while they load, so the benchmark starts
// itself again with them set (see main).
constexpr char kRootVariable[] = "QV_CONFIG_HUB_BENCH_ROOT";

void PrepareAndRestart(char** argv) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "qv_config_hub_bench";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "app");
  std::filesystem::create_symlink(QV_HUB_LIBRARY, root / "app" / "libhubwire.so");
  setenv("QV_COMMON_APPDATA", (root / "data").c_str(), 1);
  setenv("QV_APP_DIR", (root / "app").c_str(), 1);
  setenv(kRootVariable, root.c_str(), 1);
  execv("/proc/self/exe", argv);
  std::perror("execv");
  std::exit(1);
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_BareHubRoundTrip(benchmark::State& state) {
  PeerProcess echo({QV_CONFIG_HUB_PEER, "echo"});
  if (!echo.WaitFor("ready")) {
    state.SkipWithError("the echo peer did not start");
    return;
  }
  const std::string dir = QVLib::Dir::GetQVPath(QVLib::Dir::PATH_DATA);
  IHubwire* center = PX_InitializeCallCenter("QVmu", dir.c_str(), 3);
  static qv::config::testing::BareHubCallback quiet;
  IClientObject* client = center != nullptr ? center->CreateClient(4103, 0, &quiet, 0) : nullptr;
  if (client == nullptr) {
    state.SkipWithError("no call hub");
    return;
  }
  const char payload[] = "Bench\0key";
  std::vector<double> samples;
  samples.reserve(kChanges);
  for (auto _ : state) {
    const int64_t start = NowNs();
    HRESULT r = client->SendWithReply(4102, 0, 0, payload, sizeof payload, nullptr, nullptr, 0);
    const double us = static_cast<double>(NowNs() - start) / 1000.0;
    if (r != 0) {
      state.SkipWithError(("the round trip failed: " + std::to_string(r)).c_str());
      break;
    }
    samples.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  g_round_trip_median_us = Percentile(samples, 0.5);
  state.counters["median_us"] = g_round_trip_median_us;
  state.counters["p99_us"] = Percentile(samples, 0.99);
  center->RemoveClient(client);
  center->Release();
}
BENCHMARK(BM_BareHubRoundTrip)->Iterations(kChanges)->UseManualTime();

// Runs `change(i)` here kChanges times, one at a time, and takes the time
// from its start to the other process's handler for the line `expect(i)`.
template <typename Change, typename Expect>
void SeenByAnotherProcess(benchmark::State& state, Change change, Expect expect) {
  PeerProcess peer({QV_CONFIG_HUB_PEER, "peer"});
  if (!peer.WaitFor("ready")) {
    state.SkipWithError("the peer did not start");
    return;
  }
  AfxGetMessageManager();
  IConfigManager* config = AfxGetConfigManager();
  std::shared_ptr<qv::platform::EventLoop> ui = qv::platform::EventLoop::ForCurrentThread();
  std::vector<double> latency, call;
  latency.reserve(kChanges);
  call.reserve(kChanges);
  int i = 0;
  for (auto _ : state) {
    ++i;
    const int64_t start = NowNs();
    change(config, i);
    const int64_t returned = NowNs();
    std::string line;
    if (!peer.WaitFor(expect(i), &line, nullptr, 10000)) {
      state.SkipWithError("the change did not arrive");
      break;
    }
    const int64_t seen = std::stoll(line.substr(line.rfind(' ') + 1));
    const double us = static_cast<double>(seen - start) / 1000.0;
    latency.push_back(us);
    call.push_back(static_cast<double>(returned - start) / 1000.0);
    state.SetIterationTime(us / 1e6);
    ui->RunPending();  // this process's own copy of the change
  }
  const double median = Percentile(latency, 0.5);
  state.counters["median_us"] = median;
  state.counters["p99_us"] = Percentile(latency, 0.99);
  state.counters["call_median_us"] = Percentile(call, 0.5);
  if (g_round_trip_median_us > 0) state.counters["x_round_trip"] = median / g_round_trip_median_us;
  AfxReleaseConfigManager();
  peer.Send("quit");
  peer.Finish(10000);
}

// SetInt: the file write, then the announcement.
void BM_SetIntSeenByAnotherProcess(benchmark::State& state) {
  SeenByAnotherProcess(
      state, [](IConfigManager* config, int i) { config->SetInt("Latency", "key", i); },
      [](int i) { return "changed Latency key " + std::to_string(i) + " "; });
}
BENCHMARK(BM_SetIntSeenByAnotherProcess)->Iterations(kChanges)->UseManualTime();

// The announcement alone (NotifyChange of a key nobody wrote): the hub's part
// of a change.
void BM_AnnouncementSeenByAnotherProcess(benchmark::State& state) {
  SeenByAnotherProcess(
      state, [](IConfigManager* config, int i) { config->NotifyChange("Notify", ("k" + std::to_string(i)).c_str()); },
      [](int i) { return "changed Notify k" + std::to_string(i) + " "; });
}
BENCHMARK(BM_AnnouncementSeenByAnotherProcess)->Iterations(kChanges)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  if (getenv(kRootVariable) == nullptr) PrepareAndRestart(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
