// The calendar panel as terminal text: the month title, the 6 x 7 grid
// (Sunday first) with each cell's day and text, today in brackets (and
// reversed in colour), official days off marked 休 (green) and make-up
// working days 班 (yellow), festivals and solar terms in red, days of the
// neighbouring months dimmed; and the weather line. 78 columns at most.
//
// Thread contract: pure functions. Texts in and out are GB18030; the caller
// converts the result for the terminal.
#pragma once

#include <array>
#include <string>

#include "calendar/CalendarCell.h"

namespace qvcal {

struct PanelCell {
  QVCalendar::CalendarCell cell;
  bool today = false;
  bool inMonth = true;  // false for the neighbouring months' days
};

struct Panel {
  std::string title;
  std::array<PanelCell, QVCalendar::kGridCells> cells;
};

// ANSI colours of the day-off and working-day marks.
inline constexpr const char* kRestColour = "\x1b[32m";
inline constexpr const char* kWorkColour = "\x1b[33m";

// `text` between the two sequences when `colour`, else unchanged.
std::string Paint(const std::string& text, const char* on, const char* off, bool colour);

// "休" for a day off, "班" for a make-up working day, else two blanks.
const char* DayMark(const QVCalendar::CalendarCell& cell);

// Columns a GB18030 text takes on a terminal (East Asian wide characters
// count two).
int DisplayWidth(const std::string& text);

// The title, the weekday names and the six rows, each line ending in "\n".
// With `colour`, ANSI sequences mark festivals, rest days, today and the
// neighbouring months' days.
std::string RenderPanel(const Panel& panel, bool colour);

// "city  weather  temperature  air" (empty parts left out), ending in "\n";
// empty when the city is unknown (no weather loaded).
std::string RenderWeather(const std::string& city, const std::string& temperature, const std::string& weather,
                          const std::string& airQuality);

}  // namespace qvcal
