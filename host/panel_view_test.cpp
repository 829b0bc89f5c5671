#include "host/panel_view.h"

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
  for (size_t i = 0; i < panel.cells.size(); ++i) {
    auto& c = panel.cells[i].cell;
    c.day = static_cast<int>(i % 28) + 1;
    c.text = i % 2 ? "初一" : "十二月";
    c.festival = i == 3;
    c.rest = i == 4;
    c.work = i == 5;
  }
  panel.cells[10].today = true;
  panel.cells[0].inMonth = false;
  const std::string plain = qvcal::RenderPanel(panel, false);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_NE(plain.find(" 10  初一  [11  十二月]12  初一"), std::string::npos) << plain;
  EXPECT_NE(plain.find("  5休十二月  6班初一"), std::string::npos) << plain;
  const std::string colour = qvcal::RenderPanel(panel, true);
  for (const char* sequence : {"\x1b[31m", "\x1b[32m", "\x1b[33m", "\x1b[7m", "\x1b[2m"})
    EXPECT_NE(colour.find(sequence), std::string::npos) << sequence;
  EXPECT_EQ(qvcal::RenderWeather("", "1~5℃", "晴", ""), "");
  EXPECT_EQ(qvcal::RenderWeather("北京", "1~5℃", "晴", ""), "北京  晴  1~5℃\n");
}

}  // namespace
