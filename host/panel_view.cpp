#include "host/panel_view.h"

#include <cstdio>

#include "QVLib/Charset.h"

namespace qvcal {
namespace {

constexpr int kTextColumns = 6;  // three Chinese characters
// A separator column (holding "[" or "]" around today), the day number, the
// two-column day-off / working-day mark and the text.
constexpr int kCellColumns = 1 + 2 + 2 + kTextColumns;
constexpr int kPanelColumns = kCellColumns * QVCalendar::kGridColumns;

constexpr const char* kWeekdays[] = {"日", "一", "二", "三", "四", "五", "六"};

// Wide (two-column) ranges of the Basic Multilingual Plane that calendar
// texts use: Hangul Jamo, CJK symbols to Yi, Hangul syllables, CJK
// compatibility, vertical and small forms, fullwidth forms.
bool IsWide(unsigned c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
}

std::string Pad(const std::string& text, int columns) {
  const int width = DisplayWidth(text);
  return width >= columns ? text : text + std::string(static_cast<size_t>(columns - width), ' ');
}

std::string Centre(const std::string& text, int columns) {
  const int left = (columns - DisplayWidth(text)) / 2;
  return (left > 0 ? std::string(static_cast<size_t>(left), ' ') : std::string()) + text;
}

}  // namespace

std::string Paint(const std::string& text, const char* on, const char* off, bool colour) {
  return colour ? on + text + off : text;
}

const char* DayMark(const QVCalendar::CalendarCell& cell) {
  return cell.rest != 0 ? "休" : cell.work != 0 ? "班" : "  ";
}

namespace {

// Day number, mark and text of a cell, without the separators around it.
std::string RenderCell(const PanelCell& pc, bool colour) {
  const QVCalendar::CalendarCell& c = pc.cell;
  char day[8];
  std::snprintf(day, sizeof day, "%2d", c.day);
  std::string text = Pad(c.text, kTextColumns);
  if (c.festival != 0) text = Paint(text, "\x1b[31m", "\x1b[39m", colour);
  std::string dayPart = std::string(day) + DayMark(c);
  if (c.rest != 0) dayPart = Paint(dayPart, kRestColour, "\x1b[39m", colour);
  else if (c.work != 0) dayPart = Paint(dayPart, kWorkColour, "\x1b[39m", colour);
  std::string body = dayPart + text;
  if (pc.today) body = Paint(body, "\x1b[7m", "\x1b[27m", colour);
  if (!pc.inMonth) body = Paint(body, "\x1b[2m", "\x1b[22m", colour);
  return body;
}

}  // namespace

int DisplayWidth(const std::string& text) {
  const std::wstring wide = QVLib::Charset::MultiByteToWideCharOfGB18030(text);
  int width = 0;
  for (size_t i = 0; i < wide.size(); ++i) {
    const auto unit = static_cast<unsigned>(wide[i]) & 0xFFFF;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Characters beyond the BMP that show up here are CJK extensions.
      width += 2;
      if (i + 1 < wide.size()) ++i;
    } else if (unit >= 0x20 && unit != 0x7F) {
      width += IsWide(unit) ? 2 : 1;
    }
  }
  return width;
}

std::string RenderPanel(const Panel& panel, bool colour) {
  std::string out = Paint(Centre(panel.title, kPanelColumns), "\x1b[1m", "\x1b[22m", colour);
  out += "\n";
  // Each weekday stands over the day numbers of its column.
  for (const char* name : kWeekdays) out += Pad(std::string(" ") + name, kCellColumns);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  out += "\n";
  for (int row = 0; row < QVCalendar::kGridRows; ++row) {
    std::string line;
    bool afterToday = false;
    for (int column = 0; column < QVCalendar::kGridColumns; ++column) {
      const PanelCell& pc = panel.cells[static_cast<size_t>(row * QVCalendar::kGridColumns + column)];
      line += pc.today ? "[" : afterToday ? "]" : " ";
      line += RenderCell(pc, colour);
      afterToday = pc.today;
    }
    if (afterToday) line += "]";
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string RenderWeather(const std::string& city, const std::string& temperature, const std::string& weather,
                          const std::string& airQuality) {
  if (city.empty()) return {};
  std::string line = city;
  for (const std::string* part : {&weather, &temperature, &airQuality})
    if (!part->empty()) line += "  " + *part;
  return line + "\n";
}

}  // namespace qvcal
