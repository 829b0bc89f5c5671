// libFuzzer target: holiday.xml text through the loader, then the lookups the
// month grid makes with whatever tables it produced.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "modules/calendar/holidays.h"
#include "modules/calendar/month_grid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QVCalendar::HolidayTables tables;
    std::array<QVCalendar::CalendarCell, QVCalendar::kGridCells> grid;
    QVCalendar::LoadHolidaysFromText(tables, std::string(reinterpret_cast<const char*>(data), size));
    // Rest entries carry their own year, month and day fields, so the rest-day lookup is driven by
    // those fields and not by the map key.
    for (const auto& [key, entry] : tables.rest) QVCalendar::IsRestDay(tables, entry.year, entry.month, entry.day);
    for (const auto& [key, entry] : tables.dated) {
        // Each dated key is split as year*10000 + month*100 + day, so key 20260214 gives year
        // 2026, month 2, day 14.
        const int year = static_cast<int>(key / 10000), month = static_cast<int>(key / 100 % 100);
        QVCalendar::KindOfDay(tables, year, month, static_cast<int>(key % 100));
        QVCalendar::FillMonthGrid(grid, &tables, year, month);
    }
    // A fixed month is also filled, so an empty dated table still reaches FillMonthGrid.
    QVCalendar::FillMonthGrid(grid, &tables, 2026, 2);
    for (const auto& [key, entry] : tables.special) {
        std::string text;
        // Special entries supply only month and day here, and the year is held at 2026.
        QVCalendar::CellText(&tables, 2026, entry.month, entry.day, text);
    }
    return 0;
}
