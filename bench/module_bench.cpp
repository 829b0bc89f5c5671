// The calendar panel's costs as a user meets them:
//  - QvcalColdStart: the reference host started as a new process until it
//    has printed this month's panel (beside BareProcessStart, the same
//    spawn of /bin/true, so the ratio shows what qvcal itself adds);
//  - ShowMonthAndReadCells: ShowMonth through the loaded module plus the
//    host reading all 42 cells, as on every month navigation.
// Run with the program folder as application folder, so that the module
// finds Module.xml and res/holiday.xml:
//   QV_APP_DIR=build/bin build/bench/module_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "QVCore/IDataMgr.h"
#include "QVCore/IMessageManager.h"
#include "QVCore/IModuleMgr.h"
#include "calendar/ICalendarData.h"
#include "platform/event_loop.h"

namespace {

// Each spawn goes through the shell, as std::system does; the bare start
// pays the same.
void Spawn(benchmark::State& state, const std::string& command) {
  const std::string line = "QV_COMMON_APPDATA=" QV_BENCH_DATA_DIR " " + command + " >/dev/null";
  for (auto _ : state) {
    if (std::system(line.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      break;
    }
  }
}

void BareProcessStart(benchmark::State& state) { Spawn(state, "/bin/true"); }
BENCHMARK(BareProcessStart)->Unit(benchmark::kMillisecond)->Iterations(40);

void QvcalColdStart(benchmark::State& state) { Spawn(state, QV_BIN_DIR "/qvcal"); }
BENCHMARK(QvcalColdStart)->Unit(benchmark::kMillisecond)->Iterations(40);

ICalendarData* Calendar() {
  static ICalendarData* calendar = [] {
    AfxGetMessageManager();
    AfxGetModuleMgr()->LoadModules(0);
    return static_cast<ICalendarData*>(AfxGetDataMgr()->GetDataObject(QVCalendar::kCalendarDataName));
  }();
  return calendar;
}

void ShowMonthAndReadCells(benchmark::State& state) {
  ICalendarData* calendar = Calendar();
  QVCalendar::CalendarCell cell;
  if (calendar == nullptr || (calendar->ShowMonth(2026, 10), calendar->GetCell(0, 4, cell), cell.text.empty()) ||
      cell.festival != 1) {
    state.SkipWithError("no calendar module or holidays: run with QV_APP_DIR=build/bin");
    return;
  }
  int month = 0;
  for (auto _ : state) {
    calendar->ShowMonth(2026, month % 12 + 1);
    ++month;
    for (int row = 0; row < QVCalendar::kGridRows; ++row)
      for (int column = 0; column < QVCalendar::kGridColumns; ++column) {
        calendar->GetCell(row, column, cell);
        benchmark::DoNotOptimize(cell);
      }
  }
  // Let the delayed "grid ready" posts of this run fire, outside the timing.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
    qv::platform::EventLoop::ForCurrentThread()->RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
BENCHMARK(ShowMonthAndReadCells)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
