// Several months side by side as terminal text, the way `cal -y` and
// `cal -3` lay them out: each month a block of seven 3-column day cells
// (Sunday first) under its title and the weekday names, months of one band
// side by side. Only the month's own days are shown. Today is in [brackets]
// (reversed in colour). Below a week line, a mark line carries 休 under each
// official day off and 班 under each make-up working day of that week, when
// the band has any; in colour their day numbers are green and yellow too.
// Three months a band take 70 columns.
//
// Thread contract: pure functions. Texts in and out are GB18030; the caller
// converts the result for the terminal.
#pragma once

#include <string>
#include <vector>

#include "host/panel_view.h"

namespace qvcal {

// Columns a band of three months takes.
inline constexpr int kMonthBandColumns = 70;

// `text` centred in `columns` (no trailing blanks).
std::string CentreLine(const std::string& text, int columns);

// The months (each Panel's title is centred over its block), `perBand` of them side by side, bands separated by an empty
// line; every line ends in "\n" and has no trailing blanks.
std::string RenderMonths(const std::vector<Panel>& months, int perBand, bool colour);

}  // namespace qvcal
