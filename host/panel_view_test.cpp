/*
 * Checks the terminal renderers and the iCalendar helpers through their output alone. The display
 * width test covers ASCII, CJK, full-width and escape text. The panel test covers today's
 * brackets, 休/班 marks, weather lines and ANSI colour only when asked. The year view test covers
 * bands of three months, with marks on a line below their week and every line within
 * kMonthBandColumns. The last test covers 75-octet folding and text escaping. Each test builds its
 * panels by hand, so what it expects depends only on the renderers.
 */
#include "host/panel_view.h"
#include "host/year_view.h"
#include "host/ics_export.h"

#include <gtest/gtest.h>

namespace {

TEST(PanelView, DisplayWidthCountsChineseAsTwoColumns) {
  struct Case {
    const char* text;
    int width;
  } cases[] = {{"", 0}, {"15", 2}, {"初一", 4}, {" 正月", 5}, {"元旦*", 5}, {"２０", 4}, {"\x1b", 0}};
  for (const Case& c : cases) EXPECT_EQ(qvcal::DisplayWidth(c.text), c.width) << c.text;
}

TEST(PanelView, MarksTodayRestDaysAndColourOnlyWhenAsked) {
  qvcal::Panel panel;
  panel.title = "2026年01月";
  // Days repeat 1 to 28 with alternating lunar text, and cells 3, 4 and 5 alone carry the
  // festival, rest and work flags, so each mark is met exactly once.
  for (size_t i = 0; i < panel.cells.size(); ++i) {
    auto& c = panel.cells[i].cell;
    c.day = static_cast<int>(i % 28) + 1;
    c.text = i % 2 ? "初一" : "十二月";
    c.festival = i == 3;
    c.rest = i == 4;
    c.work = i == 5;
  }
  // Cell 10 holds day 11, the only bracketed day; cell 0 gives the renderer one day outside the
  // month.
  panel.cells[10].today = true;
  panel.cells[0].inMonth = false;
  const std::string plain = qvcal::RenderPanel(panel, false);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_NE(plain.find(" 10  初一  [11  十二月]12  初一"), std::string::npos) << plain;
  // Cells 4 and 5 hold days 5 and 6; the mark takes the two columns that otherwise separate a day
  // number from its text.
  EXPECT_NE(plain.find("  5休十二月  6班初一"), std::string::npos) << plain;
  const std::string colour = qvcal::RenderPanel(panel, true);
  for (const char* sequence : {"\x1b[31m", "\x1b[32m", "\x1b[33m", "\x1b[7m", "\x1b[2m"})
    EXPECT_NE(colour.find(sequence), std::string::npos) << sequence;
  // With no city there is no weather line; an empty air quality is simply left out of the line.
  EXPECT_EQ(qvcal::RenderWeather("", "1~5℃", "晴", ""), "");
  EXPECT_EQ(qvcal::RenderWeather("北京", "1~5℃", "晴", ""), "北京  晴  1~5℃\n");
}

TEST(YearView, BandsOfMonthsWithMarksOnlyWhereNeededAndColourOnlyWhenAsked) {
  // Four months whose 1st is a Sunday; the first has a day off on the 2nd,
  // a working day on the 10th and today on the 7th (a Saturday).
  std::vector<qvcal::Panel> months(4);
  // Days 1 to 30 fill cells 0 to 29 and later cells fall outside the month, so every month starts
  // in the grid's first column.
  for (size_t m = 0; m < months.size(); ++m) {
    months[m].title = std::to_string(m + 1) + "月";
    for (size_t i = 0; i < months[m].cells.size(); ++i) {
      auto& pc = months[m].cells[i];
      pc.cell.day = static_cast<int>(i % 30) + 1;
      pc.inMonth = i < 30;
    }
  }
  months[0].cells[1].cell.rest = 1;
  months[0].cells[9].cell.work = 1;
  months[0].cells[6].today = true;
  months[1].cells[35].cell.rest = 1;  // another month's day: never shown or marked
  months[1].cells[35].inMonth = false;
  // Three months a band, so the fourth month opens a second band after a blank line.
  const std::string plain = qvcal::RenderMonths(months, 3, false);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_NE(plain.find("\n  1  2  3  4  5  6[ 7]    1  2"), std::string::npos) << plain;
  // Day 2 fills columns 3 to 5, and its 休 sits under its two digits on a line of its own below
  // that week.
  EXPECT_NE(plain.find("\n    休\n  8  9 10"), std::string::npos) << plain;
  // Day 10 is the third day of the second week, so 班 starts at column 7, under "10".
  EXPECT_NE(plain.find("\n       班\n 15"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\n\n         4月\n"), std::string::npos) << plain;  // the second band
  size_t lineStart = 0;
  // Widths are measured in display columns, not bytes, since the titles hold CJK text.
  for (size_t end; (end = plain.find('\n', lineStart)) != std::string::npos; lineStart = end + 1)
    EXPECT_LE(qvcal::DisplayWidth(plain.substr(lineStart, end - lineStart)), qvcal::kMonthBandColumns);
  const std::string colour = qvcal::RenderMonths(months, 3, true);
  for (const char* sequence : {qvcal::kRestColour, qvcal::kWorkColour, "\x1b[7m", "\x1b[1m"})
    EXPECT_NE(colour.find(sequence), std::string::npos) << sequence;
}

TEST(IcsText, FoldsAt75OctetsBetweenCharactersAndEscapesText) {
  // A continuation line's leading space counts toward the 75 octets, so each later piece carries
  // at most 74: "A" + a74 fills the first line, 74 Cs the second, and D goes to a third.
  const std::string a74(74, 'A'), a75(75, 'A');
  const std::string spring = "\xe6\x98\xa5";  // one 3-octet UTF-8 character
  struct Case {
    std::string line, folded;
  } cases[] = {
      {a75, a75 + "\r\n"},
      {a75 + "B", a75 + "\r\n B\r\n"},
      {a74 + spring, a74 + "\r\n " + spring + "\r\n"},  // 77 octets: the character moves whole
      {"A" + a74 + std::string(74, 'C') + "D", "A" + a74 + "\r\n " + std::string(74, 'C') + "\r\n D\r\n"},
      {"", "\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(qvcal::IcsFold(c.line), c.folded) << c.line;
  // Comma, semicolon and backslash get a backslash; LF and CRLF both become \n, and the control
  // byte is dropped.
  EXPECT_EQ(qvcal::IcsEscape("a,b;c\\d\ne\r\nf\x01"), "a\\,b\\;c\\\\d\\ne\\nf");
}

}  // namespace
