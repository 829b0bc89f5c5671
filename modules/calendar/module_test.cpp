// The calendar module as the host meets it: the real QVModCalendar.so named
// in the program folder's Module.xml, loaded on demand by the data manager,
// its messages delivered by the message manager on this (the UI) thread.
// The clock is fixed at 2026-01-15 08:00 in Asia/Shanghai.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "QVCore/IDataMgr.h"
#include "QVCore/IMessageManager.h"
#include "QVCore/IModuleMgr.h"
#include "QVLib/Dir.h"
#include "QVLog/QVLog.h"
#include "calendar/ICalendarData.h"
#include "calendar/INoteData.h"
#include "platform/event_loop.h"
#include "testing/recorder.h"
#include "testing/test_util.h"

namespace {

using QVCalendar::CalendarCell;

using qvtest::CountOf;
using qvtest::Recorder;

// Log files live under the program's log folder; the tests count or search lines in them.
std::string ReadLog(const std::string& file) { return qvtest::Slurp(QVLib::Dir::GetQVPath(QVLib::Dir::PATH_LOG) + file); }

class CalendarModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Old logs are deleted so that the exact-once counts in
    // FirstRequestLoadsTheModuleAndInitialisesOnce see only this run's lines.
    for (const char* file : {"QVModuleNote.txt", "QVCore.txt", "QVModCalendar.txt"})
      std::filesystem::remove(QVLib::Dir::GetQVPath(QVLib::Dir::PATH_LOG) + file);
    ResetLogLevel(0);
    ASSERT_NE(AfxGetMessageManager(), nullptr);
    // After the module list is loaded, the GetDataObject call below is the first request for the
    // calendar, and that request loads the module.
    AfxGetModuleMgr()->LoadModules(0);
    calendar_ = static_cast<ICalendarData*>(AfxGetDataMgr()->GetDataObject(QVCalendar::kCalendarDataName));
  }
  static void TearDownTestSuite() {
    // AppExit runs before UnloadModules, so the data objects shut down while their module's code
    // is still loaded.
    AfxGetDataMgr()->AppExit();
    AfxGetModuleMgr()->UnloadModules();
  }
  void SetUp() override {
    ASSERT_NE(calendar_, nullptr);
    // Each test gets a fresh recorder attached here, so Seen() holds only that test's messages.
    // TearDown detaches it before it is destroyed.
    AfxGetMessageManager()->AttachMessage(QVCalendar::kCalendarObserverMessage, &recorder_, 0);
  }
  void TearDown() override { AfxGetMessageManager()->DetachMessage(QVCalendar::kCalendarObserverMessage, &recorder_); }

  static CalendarCell Cell(int row, int column) {
    CalendarCell cell;
    // A cell outside the grid fails the current test, and the caller then gets a default cell.
    EXPECT_TRUE(calendar_->GetCell(row, column, cell));
    return cell;
  }

  static ICalendarData* calendar_;
  Recorder recorder_;
};

ICalendarData* CalendarModuleTest::calendar_ = nullptr;

// Three lookups, including the constellation object by its literal name, must produce one init
// line and one load attempt in the logs.
TEST_F(CalendarModuleTest, FirstRequestLoadsTheModuleAndInitialisesOnce) {
  EXPECT_EQ(AfxGetDataMgr()->GetDataObject(QVCalendar::kCalendarDataName), calendar_);
  EXPECT_NE(AfxGetDataMgr()->GetDataObject(QVCalendar::kNoteDataName), nullptr);
  EXPECT_NE(AfxGetDataMgr()->GetDataObject("modconstellation"), nullptr);
  const std::string note = ReadLog("QVModuleNote.txt");
  EXPECT_EQ(CountOf(note, "Enter DataInit : modcalendar"), 1u) << note;
  EXPECT_EQ(CountOf(ReadLog("QVCore.txt"), "GetDataObject: modcalendar error, try to load dll!"), 1u);
}

TEST_F(CalendarModuleTest, ShowTodaySendsTitleGridThenWeatherInOrder) {
  calendar_->ShowToday();
  // Three calls of 0, 1 and 2 must already be recorded when ShowToday returns.
  ASSERT_EQ(recorder_.Seen().size(), 3u) << "sent, so delivered before ShowToday returns";
  EXPECT_EQ(recorder_.Seen()[0].method, 0);
  EXPECT_EQ(recorder_.Seen()[0].Texts(), std::vector<std::string>{"2026年01月"});
  EXPECT_EQ(recorder_.Seen()[1].method, 1);
  EXPECT_EQ(recorder_.Seen()[1].Texts(), std::vector<std::string>{"200"});
  // No weather service: five empty strings and the failure line.
  EXPECT_EQ(recorder_.Seen()[2].method, 2);
  EXPECT_EQ(recorder_.Seen()[2].Texts(), std::vector<std::string>(5, ""));
  EXPECT_NE(ReadLog("QVModCalendar.txt").find("[QVModCalendar]: CCalendarData::RefreshWeatherData|加载天气失败"),
            std::string::npos);

  EXPECT_TRUE(calendar_->IsShownMonth(2026, 1));
  EXPECT_FALSE(calendar_->IsShownMonth(2025, 1));
  // 1 January 2026 is a Thursday; the holiday file makes it 元旦 and a day off.
  struct Expected {
    int row, column, year, month, day, festival, rest;
    const char* text;
  };
  // Grids are Sunday-first and 1 January 2026 is a Thursday, so day d of January sits at index 3 +
  // d. Day 15 is index 18, which is row 2, column 4. Index 0 is 28 December and index 41 is 7
  // February.
  for (const Expected& e : {
           Expected{0, 0, 2025, 12, 28, 0, 0, "初九"},
           Expected{0, 4, 2026, 1, 1, 1, 1, "元旦"},
           Expected{0, 6, 2026, 1, 3, 0, 1, "十五"},
           Expected{1, 1, 2026, 1, 5, 1, 0, "小寒"},
           Expected{2, 4, 2026, 1, 15, 0, 0, "廿七"},
           Expected{3, 1, 2026, 1, 19, 0, 0, "十二月"},
           Expected{3, 2, 2026, 1, 20, 1, 0, "大寒"},
           Expected{4, 1, 2026, 1, 26, 1, 0, "腊八节"},
           Expected{5, 6, 2026, 2, 7, 0, 0, "二十"},
       }) {
    const CalendarCell c = Cell(e.row, e.column);
    EXPECT_EQ((std::vector<int>{c.year, c.month, c.day, c.festival, c.rest}),
              (std::vector<int>{e.year, e.month, e.day, e.festival, e.rest}))
        << e.row << "," << e.column;
    EXPECT_EQ(c.text, e.text) << e.row << "," << e.column;
  }
  // Only the cell for the fixed clock date, row 2 and column 4, counts as today.
  for (int row = 0; row < 6; ++row)
    for (int column = 0; column < 7; ++column)
      EXPECT_EQ(calendar_->IsToday(row, column), row == 2 && column == 4) << row << "," << column;
}

// Unlike ShowToday, ShowMonth fills the grid at once but delivers its grid message later, through
// the event loop.
TEST_F(CalendarModuleTest, ShowMonthPostsAnEmptyGridReadyAbout200msLater) {
  const auto start = std::chrono::steady_clock::now();
  calendar_->ShowMonth(2026, 2);
  EXPECT_TRUE(recorder_.Seen().empty()) << "posted, not sent";
  EXPECT_TRUE(calendar_->IsShownMonth(2026, 2));
  // The grid is filled at once: 17 February 2026 is Spring Festival, a day off.
  const CalendarCell newYear = Cell(2, 2);
  EXPECT_EQ(newYear.day, 17);
  EXPECT_EQ(newYear.text, "春节");
  EXPECT_EQ(newYear.rest, 1);

  // This waits for the posted message, with a 2000 ms limit, so a missing post fails the
  // assertions below instead of hanging.
  recorder_.WaitFor(1, 1, 2000);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(recorder_.Seen().size(), 1u);
  EXPECT_EQ(recorder_.Seen()[0].method, 1);
  EXPECT_TRUE(recorder_.Seen()[0].Texts().empty());
  // The bounds allow about 10 ms of timer slack below 200 ms and generous scheduling delay above
  // it.
  EXPECT_GE(waited.count(), 190);
  EXPECT_LT(waited.count(), 1000);
}

TEST_F(CalendarModuleTest, CellAccessStaysInsideTheGrid) {
  calendar_->ShowMonth(2026, 1);
  CalendarCell cell;
  cell.text = "untouched";
  // Rows run 0..5 and columns 0..6. A refused index must neither write the out-parameter nor count
  // as today.
  for (auto [row, column] : {std::pair{6, 0}, {0, 7}, {-1, 0}, {0, -1}, {6, 7}}) {
    EXPECT_FALSE(calendar_->GetCell(row, column, cell)) << row << "," << column;
    EXPECT_FALSE(calendar_->IsToday(row, column)) << row << "," << column;
  }
  EXPECT_EQ(cell.text, "untouched");
  EXPECT_TRUE(calendar_->GetCell(5, 6, cell));

  // The column starts with one stale entry, so the size check shows that GetColumn replaces the
  // contents rather than appending.
  std::vector<CalendarCell> column{CalendarCell{}};
  calendar_->GetColumn(4, column);
  ASSERT_EQ(column.size(), 6u);
  // Column 4 holds the Thursdays: 1, 8, 15, 22 and 29 January, then 5 February.
  EXPECT_EQ(column[0].day, 1);
  EXPECT_EQ(column[5].day, 5);
  calendar_->GetColumn(7, column);
  EXPECT_TRUE(column.empty());

  // Months 0 and 13 are never shown, even right after a fill asked for them.
  calendar_->ShowMonth(2026, 13);
  EXPECT_FALSE(calendar_->IsShownMonth(2026, 13));
  calendar_->ShowMonth(2026, 0);
  EXPECT_FALSE(calendar_->IsShownMonth(2026, 0));
  // The refused month also stops January from being the shown month.
  EXPECT_FALSE(calendar_->IsShownMonth(2026, 1));
  // Each of the three ShowMonth calls in this test posted a grid message. All three are drained
  // here.
  recorder_.WaitFor(1, 3, 2000);  // leaves no post for the next test
}

TEST_F(CalendarModuleTest, DayDescriptions) {
  std::string dayLine, zodiacLine, lunar;
  calendar_->DescribeDay(2026, 2, 17, dayLine, zodiacLine);
  EXPECT_EQ(dayLine, "2月17日   星期二  休 春节");
  EXPECT_EQ(zodiacLine, "【马年】 正月");
  // Make-up working days and ordinary days; 2027 has no arrangement on record.
  struct Case { int y, m, d; const char* line; } cases[] = {
      {2026, 2, 14, "2月14日   星期六  班 春节"}, {2026, 2, 13, "2月13日   星期五"},
      {2014, 10, 1, "10月1日   星期三  休 国庆节"}, {2027, 1, 1, "1月1日   星期五"}};
  for (const Case& c : cases) {
    calendar_->DescribeDay(c.y, c.m, c.d, dayLine, zodiacLine);
    EXPECT_EQ(dayLine, c.line);
  }
  EXPECT_TRUE(calendar_->GetLunarText(2026, 2, 17, lunar));
  EXPECT_EQ(lunar, "马年  正月初一");
  int week = 0;
  // Sunday 4 January starts the second week, because weeks begin on Sunday and 1 January fell in
  // week 1.
  calendar_->GetWeekOfYear(2026, 1, 4, week);
  EXPECT_EQ(week, 2);
  EXPECT_EQ(calendar_->GetDaysInMonth(2028, 2), 29);
  // Sunday is 0, so Thursday is 4, which matches the grid column.
  EXPECT_EQ(calendar_->GetDayOfWeek(2026, 1, 15), 4);
}

// With no weather service, each query must leave its out-parameters as the caller set them, and
// the temperature must read 0.
TEST_F(CalendarModuleTest, WeatherQueriesFailCleanlyWithoutAService) {
  std::vector<QVCalendar::WeatherForecast> forecast(2);
  EXPECT_EQ(calendar_->GetForecast(forecast), nullptr);
  EXPECT_EQ(forecast.size(), 2u);
  int value = -1;
  unsigned colour = 7;
  calendar_->GetAirQuality(value, colour);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(colour, 7u);
  EXPECT_EQ(calendar_->GetCurrentTemperature(), 0);
}

}  // namespace
