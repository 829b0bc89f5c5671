// Whole-process time of the reference host: today's month (ShowToday, whose
// grid-ready message is sent at once) against another month (ShowMonth,
// whose grid-ready message is posted 200 ms later; qvcal reads the grid as
// soon as ShowMonth returns), the year view, and a bare baseline: starting a
// program that does nothing. Output goes to /dev/null; the clock is fixed so
// "today" is the same month in every run.
//
//   taskset -c 0 build/bench/qvcal_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

void RunProgram(benchmark::State& state, std::vector<std::string> argv) {
  // Own data root, no configured weather service: nothing goes to the network.
  setenv("QV_COMMON_APPDATA", QV_BENCH_ROOT, 1);
  setenv("QV_NOW", "1768435200", 1);
  setenv("TZ", "Asia/Shanghai", 1);
  FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    qv::platform::SpawnOptions options;
    options.argv = argv;
    options.std_out = fileno(sink);
    const int64_t pid = qv::platform::Spawn(options);
    int code = -1;
    if (pid < 0 || qv::platform::WaitChild(pid, 10000, &code) != 1 || code != 0) {
      state.SkipWithError("the program failed");
      break;
    }
  }
  std::fclose(sink);
}

void BM_BareProgram(benchmark::State& state) { RunProgram(state, {"/bin/true"}); }
void BM_QvcalToday(benchmark::State& state) { RunProgram(state, {QV_QVCAL}); }
void BM_QvcalOtherMonth(benchmark::State& state) { RunProgram(state, {QV_QVCAL, "2026", "2"}); }
void BM_QvcalYear(benchmark::State& state) { RunProgram(state, {QV_QVCAL, "2026"}); }

BENCHMARK(BM_BareProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QvcalToday)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QvcalOtherMonth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QvcalYear)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
