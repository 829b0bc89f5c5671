// One cell of the calendar panel's month grid: 6 rows x 7 columns, Sunday
// first, 42 cells held by the calendar data object and copied out to the host.
//
// Thread contract: a plain value; the grid that holds the cells is UI thread
// only. Texts are narrow GB18030 (the Chinese ANSI code page).
#pragma once

#include <string>

namespace QVCalendar {

struct CalendarCell {
    int festival = 0;  // 1 when text is a festival or solar-term name
    int rest = 0;      // 1 when the day is an official rest day of its year
    int year = 0;      // Gregorian date of the cell
    int month = 0;
    int day = 0;
    std::string spare;  // never written by a grid fill
    std::string text;   // lunar day, lunar month, solar term or festival name
    // 1 when the day is an official make-up working day (调休上班). Added
    // after the older fields so their offsets stay; hosts built against a
    // header without it must be rebuilt, as the cell is copied whole.
    int work = 0;
};

inline constexpr int kGridRows = 6;
inline constexpr int kGridColumns = 7;
inline constexpr int kGridCells = kGridRows * kGridColumns;

}  // namespace QVCalendar
