// The 6 x 7 month grid of the calendar panel and the text of each cell.
//
// Thread contract: UI thread (the cells and holiday tables belong to the
// calendar data object); the functions keep no state of their own.
#pragma once

#include <span>
#include <string>

#include "calendar/CalendarCell.h"
#include "modules/calendar/holidays.h"

namespace QVCalendar {

// Text of one day's cell and whether it names a festival or solar term (1) or
// is a lunar day or month name (0). In order of priority: a Gregorian festival
// of at most 6 bytes (three Chinese characters); a lunar festival of at most 6
// bytes; the solar term (or, on a term day, a longer lunar festival); the lunar
// month name on the first lunar day; the lunar day name. Festival names longer
// than 6 bytes are kept for descriptions and never shown here. Lunar festivals
// are not repeated in a leap month, and the one keyed 12-30 (New Year's Eve)
// falls on 12-29 when that is the last day of the year. tables may be
// null (no holiday file): then only lunar names and solar terms appear. A day
// without a lunar date gets an empty text unless a Gregorian festival names it.
int CellText(const HolidayTables* tables, int year, int month, int day, std::string& text);

// Fills all 42 cells for the month (Sunday-first columns): the days of the
// previous month in row 0 before the 1st, then the month, then the next month.
// Writes every field of every cell except `spare`; the rest and working-day
// flags come from KindOfDay (a year without an arrangement has neither). A month outside 1..12 or a year outside 1..65535 leaves
// every cell cleared. The caller remembers the shown year and month.
void FillMonthGrid(std::span<CalendarCell, kGridCells> cells, const HolidayTables* tables, int year, int month);

// Empties all 42 cells.
void ClearMonthGrid(std::span<CalendarCell, kGridCells> cells);

}  // namespace QVCalendar
