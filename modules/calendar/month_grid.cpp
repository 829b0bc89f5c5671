#include "modules/calendar/month_grid.h"

#include "modules/calendar/calendar_math.h"

namespace QVCalendar {
namespace {

// Longer names (more than three Chinese characters) do not fit a cell.
constexpr size_t kMaxCellNameBytes = 6;

bool FitsCell(const std::string& name) { return !name.empty() && name.size() <= kMaxCellNameBytes; }

}  // namespace

int CellText(const HolidayTables* tables, int year, int month, int day, std::string& text) {
    text.clear();
    if (tables != nullptr) {
        const std::string* name = FindFestival(tables->special, HolidayKey(month, day));
        if (name != nullptr && FitsCell(*name)) {
            text = *name;
            return 1;
        }
    }

    const int dayNumber = DayNumber(year, month, day);
    const LunarDate lunar = GregorianToLunar(dayNumber);
    std::string_view termName;
    const int term = SolarTermOn(year, month, day, &termName);
    if (term != 0) text.assign(termName);

    // A leap month repeats no festival of the month it follows.
    if (tables != nullptr && lunar.IsValid() && !lunar.leap) {
        const std::string* name = FindFestival(tables->china, HolidayKey(lunar.month, lunar.day));
        // New Year's Eve is keyed 12-30; when the 12th month has 29 days the
        // eve is its 29th.
        if (name == nullptr && lunar.month == 12 && lunar.day == 29) {
            const LunarDate next = GregorianToLunar(dayNumber + 1);
            if (next.month == 1 && next.day == 1) name = FindFestival(tables->china, HolidayKey(12, 30));
        }
        // An entry without a name names nothing; it must not blank a term.
        if (name != nullptr && !name->empty()) {
            text = *name;
            if (FitsCell(text)) return 1;
        }
    }
    // A term day keeps its term, or a longer lunar festival that falls on it.
    if (term != 0) return 1;

    if (!lunar.IsValid()) {
        text.clear();
        return 0;
    }
    text = lunar.day == 1 ? LunarMonthName(lunar.month) : LunarDayName(lunar.day);
    return 0;
}

void ClearMonthGrid(std::span<CalendarCell, kGridCells> cells) {
    for (CalendarCell& cell : cells) cell = CalendarCell{};
}

void FillMonthGrid(std::span<CalendarCell, kGridCells> cells, const HolidayTables* tables, int year, int month) {
    if (month < 1 || month > 12 || year < 1 || year > 0xFFFF) {
        ClearMonthGrid(cells);
        return;
    }
    const int count = DaysInMonth(year, month);
    const int first = DayOfWeek(year, month, 1);
    const int prevYear = month == 1 ? year - 1 : year;
    const int prevMonth = month == 1 ? 12 : month - 1;
    const int nextYear = month == 12 ? year + 1 : year;
    const int nextMonth = month == 12 ? 1 : month + 1;
    const int prevCount = DaysInMonth(prevYear, prevMonth);

    for (int k = 0; k < kGridCells; ++k) {
        CalendarCell& cell = cells[static_cast<size_t>(k)];
        if (k < first) {
            cell.year = prevYear;
            cell.month = prevMonth;
            cell.day = prevCount - first + 1 + k;
        } else if (const int i = k - first + 1; i <= count) {
            cell.year = year;
            cell.month = month;
            cell.day = i;
        } else {
            cell.year = nextYear;
            cell.month = nextMonth;
            cell.day = i % count;
        }
        const DayKind kind = tables != nullptr ? KindOfDay(*tables, cell.year, cell.month, cell.day) : DayKind::kNone;
        cell.rest = kind == DayKind::kOff ? 1 : 0;
        cell.work = kind == DayKind::kWork ? 1 : 0;
        cell.festival = CellText(tables, cell.year, cell.month, cell.day, cell.text);
    }
}

}  // namespace QVCalendar
