// Speed of the calendar arithmetic: Gregorian -> lunar with the solar term for
// every day of 1901..2050 (the indexed conversion beside the month-walking
// reference, in one run), and filling the month grid for all 1,800 months.
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "modules/calendar/calendar_math.h"
#include "modules/calendar/holidays.h"
#include "testing/calendar/lunar_reference.h"
#include "modules/calendar/month_grid.h"

namespace {

using namespace QVCalendar;

constexpr int kDays = 54787;  // 1901-01-01 .. 2050-12-31

template <typename Convert>
void AllDays(benchmark::State& state, Convert convert) {
    for (auto _ : state) {
        for (int y = 1901; y <= 2050; ++y) {
            for (int m = 1; m <= 12; ++m) {
                const int days = DaysInMonth(y, m);
                for (int d = 1; d <= days; ++d) {
                    std::string_view term;
                    benchmark::DoNotOptimize(convert(DayNumber(y, m, d)));
                    benchmark::DoNotOptimize(SolarTermOn(y, m, d, &term));
                }
            }
        }
    }
    // Seconds of CPU time per converted day (printed with an SI prefix: n = ns).
    state.counters["per_day"] =
        benchmark::Counter(kDays, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_GregorianToLunar_Indexed(benchmark::State& state) {
    AllDays(state, [](int n) { return GregorianToLunar(n); });
}
BENCHMARK(BM_GregorianToLunar_Indexed)->Unit(benchmark::kMillisecond);

void BM_GregorianToLunar_WalkingReference(benchmark::State& state) {
    AllDays(state, [](int n) { return reference::GregorianToLunar(n); });
}
BENCHMARK(BM_GregorianToLunar_WalkingReference)->Unit(benchmark::kMillisecond);

void BM_FillMonthGrid_AllMonths(benchmark::State& state) {
    HolidayTables tables;
    if (!LoadHolidays(tables, QV_BIN_DIR "/res/")) {
        state.SkipWithError("holiday.xml not found beside the programs");
        return;
    }
    std::array<CalendarCell, kGridCells> grid;
    for (auto _ : state) {
        for (int y = 1901; y <= 2050; ++y)
            for (int m = 1; m <= 12; ++m) {
                FillMonthGrid(grid, &tables, y, m);
                benchmark::DoNotOptimize(grid.data());
            }
    }
    state.counters["per_month"] =
        benchmark::Counter(1800, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FillMonthGrid_AllMonths)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
