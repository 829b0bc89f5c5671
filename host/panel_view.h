// The calendar panel as terminal text: the month title, the 6 x 7 grid
// (Sunday first) with each cell's day and text, today in brackets (and
// reversed in colour), rest days marked with "*", festivals and solar terms
// in red, days of the neighbouring months dimmed; and the weather line.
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
