/*
 * Renders month panels side by side in bands, in the style of a year calendar, as plain text or
 * with colour sequences. Each month takes a block of kBlockColumns columns, and a band holds
 * perBand blocks joined by a gap. Each band has a title line and a weekday line. Then, for every
 * grid row, it has a week line, plus a line of 休/班 marks when any month in the band has a marked
 * day that week. Today's digits are bracketed, and trailing blanks are trimmed from every line.
 */
#include "host/year_view.h"

#include <algorithm>
#include <cstdio>

namespace qvcal {
namespace {

constexpr int kDayColumns = 3;                               // separator + two digits
// With seven grid columns this is 3*7+1 = 22 columns. The extra column is for a "]" after a today
// that falls on the last weekday.
constexpr int kBlockColumns = kDayColumns * QVCalendar::kGridColumns + 1;  // + a closing "]"
constexpr const char* kBandGap = "  ";

constexpr const char* kWeekdays[] = {"日", "一", "二", "三", "四", "五", "六"};

// A negative count gives "" rather than a huge string, so text wider than the block simply gets no
// padding.
std::string Blanks(int count) { return count > 0 ? std::string(static_cast<size_t>(count), ' ') : std::string(); }

// Pads (or centres) the text to the block width.
std::string Fill(const std::string& text, int width, bool centre) {
  const int used = DisplayWidth(text);
  // Width is counted in display columns, not bytes. For example, text 9 columns wide centred in 21
  // gets 6 blanks on the left and 6 on the right.
  const int left = centre ? (width - used) / 2 : 0;
  return Blanks(left) + text + Blanks(width - used - left);
}

const PanelCell& CellAt(const Panel& block, int week, int weekday) {
  // Cells are stored row-major, one row of kGridColumns per week.
  return block.cells[static_cast<size_t>(week * QVCalendar::kGridColumns + weekday)];
}

// One week of one month: kBlockColumns columns (plus colour sequences).
std::string WeekLine(const Panel& block, int week, bool colour) {
  std::string line;
  bool afterToday = false;
  for (int weekday = 0; weekday < QVCalendar::kGridColumns; ++weekday) {
    const PanelCell& pc = CellAt(block, week, weekday);
    const bool shown = pc.inMonth;
    const bool today = shown && pc.today;
    // The separator before today becomes "[", and the separator after it becomes "]". The result
    // is " 14[15]16", with the digits themselves keeping their width.
    line += today ? "[" : afterToday ? "]" : " ";
    afterToday = today;
    // Days outside the month stay blank but keep their two columns, so later days stay aligned.
    if (!shown) {
      line += "  ";
      continue;
    }
    char day[8];
    std::snprintf(day, sizeof day, "%2d", pc.cell.day);
    std::string text = day;
    // A rest day's colour wins when a cell has both rest and work set.
    if (pc.cell.rest != 0) text = Paint(text, kRestColour, "\x1b[39m", colour);
    else if (pc.cell.work != 0) text = Paint(text, kWorkColour, "\x1b[39m", colour);
    // Reverse video wraps the digits after any rest or work colour has been applied.
    if (today) text = Paint(text, "\x1b[7m", "\x1b[27m", colour);
    line += text;
  }
  line += afterToday ? "]" : " ";
  return line;
}

bool HasMark(const Panel& block, int week) {
  for (int weekday = 0; weekday < QVCalendar::kGridColumns; ++weekday) {
    const PanelCell& pc = CellAt(block, week, weekday);
    if (pc.inMonth && (pc.cell.rest != 0 || pc.cell.work != 0)) return true;
  }
  return false;
}

// 休 / 班 under the day numbers of one week.
std::string MarkLine(const Panel& block, int week, bool colour) {
  std::string line;
  for (int weekday = 0; weekday < QVCalendar::kGridColumns; ++weekday) {
    const PanelCell& pc = CellAt(block, week, weekday);
    line += " ";
    if (!pc.inMonth || (pc.cell.rest == 0 && pc.cell.work == 0)) {
      line += "  ";
      continue;
    }
    line += Paint(DayMark(pc.cell), pc.cell.rest != 0 ? kRestColour : kWorkColour, "\x1b[39m", colour);
  }
  // The trailing blank keeps a mark line as wide as a week line, because the week line ends with
  // the closing separator column.
  return line + " ";
}

void TrimEnd(std::string& line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
}

}  // namespace

std::string CentreLine(const std::string& text, int columns) {
  std::string line = Fill(text, columns, true);
  TrimEnd(line);
  return line;
}

std::string RenderMonths(const std::vector<Panel>& months, int perBand, bool colour) {
  // A perBand of 0 or less would never advance `first`, so it is clamped to 1.
  if (perBand < 1) perBand = 1;
  std::string out;
  for (size_t first = 0; first < months.size(); first += static_cast<size_t>(perBand)) {
    // The last band may be short: 13 months with perBand 3 give a fifth band holding one month.
    const size_t last = std::min(months.size(), first + static_cast<size_t>(perBand));
    if (first != 0) out += "\n";
    auto band = [&](auto&& part) {
      std::string line;
      for (size_t i = first; i < last; ++i) {
        if (i != first) line += kBandGap;
        line += part(months[i]);
      }
      TrimEnd(line);
      out += line + "\n";
    };
    // The title is centred in all but the last column, so it lines up with the day digits rather
    // than the closing bracket.
    band([&](const Panel& m) { return Paint(Fill(m.title, kBlockColumns - 1, true), "\x1b[1m", "\x1b[22m", colour) + " "; });
    band([](const Panel&) {
      std::string names;
      for (const char* name : kWeekdays) names += std::string(" ") + name;
      return names + " ";
    });
    for (int week = 0; week < QVCalendar::kGridRows; ++week) {
      band([&](const Panel& m) { return WeekLine(m, week, colour); });
      bool marks = false;
      // A mark line is added for the whole band when any of its months needs one. Months without
      // marks that week fill their block with blanks.
      for (size_t i = first; i < last; ++i) marks = marks || HasMark(months[i], week);
      if (marks) band([&](const Panel& m) { return MarkLine(m, week, colour); });
    }
  }
  return out;
}

}  // namespace qvcal
