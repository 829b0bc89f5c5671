// Log writer, log facade and MD5 throughput.
//
//  - Lines per second of the log writer (open, write, close under the
//    machine-wide mutex), in one process and in two processes at once,
//    beside the bare floor: open-append-close under flock.
//  - YL_Log below the threshold (must not format).
//  - CMD5::GenerateMD5 on 256 MiB beside md5sum of the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "QVLib/LogWriter.h"
#include "QVLib/MD5.h"
#include "QVLog/QVLog.h"
#include "testing/platform/flock_append_baseline.h"

namespace {

std::string TempPath(const char* name) {
  // The tag is drawn once per process and reused, so every file of one run shares one random
  // suffix and two runs at once do not share files.
  static const std::string tag = std::to_string(std::random_device{}());
  return (std::filesystem::temp_directory_path() / ("qv-log-bench-" + tag + "-" + name)).string();
}

const std::string kMessage = "calendar cell 17 refreshed with lunar day and festival text";
// A line of the writer's length, for the bare loop.
const std::string kBareLine =
    "[][bench][05-14 09:03:07.045][Bench]: calendar cell 17 refreshed with lunar day and festival text\r\n";

constexpr int kLinesPerProcess = 20000;

void WriterLine(const std::string& path) { QVLib::QVLog::YL_Log(path, 4, "Bench", kMessage); }
void BareLine(const std::string& path) { qv::platform::bench::BareAppendUnderFlock(path, kBareLine); }

template <void (*Line)(const std::string&)>
void OneProcess(benchmark::State& state) {
  std::string path = TempPath("one.log");
  // Each iteration appends one line to the same file, so the file grows for the whole run and is
  // removed only after the loop.
  for (auto _ : state) Line(path);
  state.SetItemsProcessed(state.iterations());
  std::remove(path.c_str());
}

template <void (*Line)(const std::string&)>
void TwoProcesses(benchmark::State& state) {
  std::string path = TempPath("two.log");
  for (auto _ : state) {
    // Both processes run this same loop on one path, so each iteration's seconds cover 2 × 20000 =
    // 40000 lines; a negative result means the second process failed.
    double secs = qv::platform::bench::RunInTwoProcesses([&] {
      for (int i = 0; i < kLinesPerProcess; ++i) Line(path);
    });
    if (secs < 0) {
      state.SkipWithError("second process failed");
      break;
    }
    state.SetIterationTime(secs);
    // Removing the log after each iteration makes each of the five iterations start from an empty
    // file.
    std::remove(path.c_str());
  }
  // With five iterations this reports 5 × 2 × 20000 = 200000 lines.
  state.SetItemsProcessed(state.iterations() * 2 * kLinesPerProcess);
}

// Wall-clock time is used rather than CPU time, so time spent inside the kernel and waiting on the
// lock still counts.
BENCHMARK_TEMPLATE(OneProcess, WriterLine)->Name("LogWriter/OneProcess")->UseRealTime();
BENCHMARK_TEMPLATE(OneProcess, BareLine)->Name("BareFlockAppend/OneProcess")->UseRealTime();
BENCHMARK_TEMPLATE(TwoProcesses, WriterLine)->Name("LogWriter/TwoProcesses")->UseManualTime()->Iterations(5);
BENCHMARK_TEMPLATE(TwoProcesses, BareLine)->Name("BareFlockAppend/TwoProcesses")->UseManualTime()->Iterations(5);

void YLLogBelowThreshold(benchmark::State& state) {
  ResetLogLevel(4);
  int i = 0;
  for (auto _ : state) {
    // Level 0 is below the threshold of 4 set above. The counter changes on every call and
    // ClobberMemory keeps the call from being dropped, so only the rejection is measured.
    YL_Log("bench.txt", 0, "Bench", "cell %d of %s", ++i, "the month grid");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(YLLogBelowThreshold);

// 256 << 20 is 268435456 bytes.
constexpr size_t kMd5Bytes = size_t{256} << 20;

const std::string& Md5Input() {
  static const std::string data = [] {
    std::string d(kMd5Bytes, '\0');
    std::mt19937_64 rng(1);
    // The fixed seed makes the input the same in every run. 256 MiB is a multiple of 8, so no
    // trailing bytes stay zero.
    for (size_t i = 0; i + 8 <= d.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(&d[i], &v, 8);
    }
    return d;
  }();
  return data;
}

void Md5Ours(benchmark::State& state) {
  const std::string& data = Md5Input();
  for (auto _ : state) {
    // A new CMD5 per iteration makes each pass hash the whole buffer from a fresh state.
    CMD5 md5;
    md5.GenerateMD5(data.data(), data.size());
    benchmark::DoNotOptimize(md5);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(Md5Ours)->Name("MD5/GenerateMD5_256MiB")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Md5Sum(benchmark::State& state) {
  const std::string& data = Md5Input();
  std::string path = TempPath("md5.bin");
  std::ofstream(path, std::ios::binary) << data;
  std::string cmd = "md5sum " + path + " > /dev/null";
  (void)std::system(cmd.c_str());  // warm the page cache
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // The clock runs around the whole std::system call, so shell and process start are part of
    // each iteration's time.
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("md5sum failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
  std::remove(path.c_str());
}
BENCHMARK(Md5Sum)->Name("MD5/md5sum_256MiB")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
