// Configuration manager costs beside bare baselines in the same run:
//  - SetInt (alternating two values, so every call writes) beside a bare
//    profile write of the same key;
//  - GetInt beside a lookup in a std::map under a std::mutex;
//  - SaveDspParam of 20 plug-ins (one batched atomic write) beside the 42
//    single profile writes the described save makes.
// Run pinned: taskset -c 0 build/bench/config_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "QVConfig/DspParam.h"
#include "QVConfig/IConfigManager.h"
#include "QVCore/IMessageManager.h"
#include "QVLib/Dir.h"
#include "platform/profile.h"

namespace {

std::string Folder() {
  // The static initialiser runs once. It creates the folder and sets QV_COMMON_APPDATA before any
  // manager is obtained, because Manager calls Folder first.
  static const std::string folder = [] {
    std::string f = std::filesystem::temp_directory_path().string() + "/qv_config_bench/";
    std::filesystem::create_directories(f);
    setenv("QV_COMMON_APPDATA", f.c_str(), 1);
    return f;
  }();
  return folder;
}

// Obtains the message manager before the configuration manager, and keeps that order.
IConfigManager* Manager() {
  Folder();
  AfxGetMessageManager();
  return AfxGetConfigManager();
}

void BM_SetInt(benchmark::State& state) {
  IConfigManager* config = Manager();
  int i = 0;
  // `++i & 1` gives 1, 0, 1, …, so every call stores a value different from the one already there.
  for (auto _ : state) benchmark::DoNotOptimize(config->SetInt("Bench", "key", ++i & 1));
}
BENCHMARK(BM_SetInt);

void BM_BareProfileWrite(benchmark::State& state) {
  std::string path = Folder() + "bare.ini";
  int i = 0;
  for (auto _ : state) {
    // Alternates "1" and "0" for the same reason as BM_SetInt, so both benchmarks write on every
    // call.
    const char* value = (++i & 1) ? "1" : "0";
    benchmark::DoNotOptimize(qv::platform::WriteProfileString(path, "Bench", "key", value));
  }
}
BENCHMARK(BM_BareProfileWrite);

void BM_GetInt(benchmark::State& state) {
  IConfigManager* config = Manager();
  // Writes the key once before the loop, so every timed GetInt finds it.
  config->SetInt("Bench", "read", 42);
  int v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(config->GetInt("Bench", "read", v));
}
BENCHMARK(BM_GetInt);

void BM_LockedMapLookup(benchmark::State& state) {
  std::map<std::string, std::string> map;
  // Fifty extra keys plus the one that is read give the map 51 entries to search.
  for (int i = 0; i < 50; ++i) map["bench--k" + std::to_string(i)] = std::to_string(i);
  map["bench--read"] = "42";
  std::mutex lock;
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = map.find("bench--read");
    benchmark::DoNotOptimize(it->second);
  }
}
BENCHMARK(BM_LockedMapLookup);

// Odd and even rounds give different paths, names and enabled flags, so two saves in a row never
// store the same contents.
_tagDSPPARAM Plugins(int round) {
  _tagDSPPARAM p{};
  std::snprintf(p.path, sizeof p.path, "/plugins/%d", round & 1);
  p.count = kDspMaxPlugins;
  for (int i = 0; i < p.count; ++i) {
    std::snprintf(p.names[i], kDspNameSize, "dsp_%d_%d.so", i, round & 1);
    p.enabled[i] = static_cast<uint8_t>(round & 1);
  }
  return p;
}

void BM_SaveDspParamBatched(benchmark::State& state) {
  IConfigManager* config = Manager();
  int round = 0;
  for (auto _ : state) {
    _tagDSPPARAM p = Plugins(++round);
    benchmark::DoNotOptimize(config->SaveDspParam(p));
  }
}
BENCHMARK(BM_SaveDspParamBatched)->Unit(benchmark::kMillisecond);

// Writes the same section field by field: the path, the count, then a name and an enabled flag per
// plug-in. That is 2 + 2 × count writes, 42 for 20 plug-ins.
void BM_SaveDspParam42SingleWrites(benchmark::State& state) {
  std::string path = Folder() + "single.ini";
  int round = 0;
  for (auto _ : state) {
    _tagDSPPARAM p = Plugins(++round);
    const char* s = "PemoPlayerDspParam";
    qv::platform::WriteProfileString(path, s, "DspPluginPath", p.path);
    qv::platform::WriteProfileString(path, s, "DspCount", std::to_string(p.count).c_str());
    for (int i = 0; i < p.count; ++i) {
      char key[32];
      std::snprintf(key, sizeof key, "Plugin%02d", i);
      qv::platform::WriteProfileString(path, s, key, p.names[i]);
      // Appending to the formatted key gives names such as "Plugin07Enabled", well inside the 32
      // bytes.
      std::strcat(key, "Enabled");
      qv::platform::WriteProfileString(path, s, key, p.enabled[i] ? "1" : "0");
    }
  }
}
BENCHMARK(BM_SaveDspParam42SingleWrites)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
