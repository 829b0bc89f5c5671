// CheckProcessExist with a name no process has, so every process is read;
// beside it the platform list alone and a bare listing of /proc's entries.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "QVLib/Process.h"
#include "platform/process.h"

namespace {

void BM_CheckProcessExist_NoMatch(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(QVLib::Process::CheckProcessExist("qv-no-such-process-name"));
  std::vector<qv::platform::ProcessInfo> list;
  qv::platform::ListProcesses(&list);
  state.counters["processes"] = static_cast<double>(list.size());
}
BENCHMARK(BM_CheckProcessExist_NoMatch)->Unit(benchmark::kMillisecond);

void BM_ListProcesses(benchmark::State& state) {
  std::vector<qv::platform::ProcessInfo> list;
  for (auto _ : state) benchmark::DoNotOptimize(qv::platform::ListProcesses(&list));
}
BENCHMARK(BM_ListProcesses)->Unit(benchmark::kMillisecond);

// The floor: only the names of /proc's entries, no file of any process read.
void BM_BareProcDirectory(benchmark::State& state) {
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) n += e.path().filename().string()[0] <= '9';
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_BareProcDirectory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
