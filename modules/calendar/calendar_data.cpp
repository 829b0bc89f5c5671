/*
 * Backs the calendar panel. DataInit clears the grid and loads the holiday tables, ShowToday and
 * ShowMonth fill the grid for one month and record it as shown, and the getters read cells at row
 * * kGridColumns + column. Results reach the panel as notifications on the calendar observer
 * message, carrying the month title, a grid-ready notice and the weather fields. Holidays() is
 * null until DataInit has run.
 */
#include "modules/calendar/calendar_data.h"

#include "QVCore/IMessageManager.h"
#include "QVLib/Dir.h"
#include "QVLog/QVLog.h"
#include "modules/calendar/calendar_math.h"
#include "modules/calendar/month_grid.h"
#include "modules/calendar/weather.h"

using QVCalendar::CalendarCell;
using QVCalendar::kGridColumns;
using QVCalendar::kGridRows;

namespace {

constexpr char kLogFile[] = "QVModCalendar.txt";
constexpr char kLogTag[] = "QVModCalendar";
// The panel waits this long after a month change before it redraws.
constexpr unsigned kShowMonthDelayMs = 200;
constexpr int kGridReadyValue = 200;

bool InGrid(int row, int column) { return row >= 0 && row < kGridRows && column >= 0 && column < kGridColumns; }

void Send(int method, QVLib::MessageArgs& args) {
  if (IMessageManager* mm = AfxGetMessageManager()) mm->SendNotify(QVCalendar::kCalendarObserverMessage, method, &args);
}

}  // namespace

CCalendarData::CCalendarData() : cachePath_(QVCalendar::WeatherCachePath()) {}

// fetch_ is declared before cachePath_, so the pointer is already moved in when this initialiser
// asks it for the cache path; a null fetch falls back to the default path.
CCalendarData::CCalendarData(std::unique_ptr<QVCalendar::WeatherFetch> fetch)
    : fetch_(std::move(fetch)), cachePath_(fetch_ ? fetch_->CachePath() : QVCalendar::WeatherCachePath()) {}

CCalendarData::~CCalendarData() = default;

void CCalendarData::DataInit() {
  QVCalendar::ClearMonthGrid(cells_);
  holidays_ = std::make_unique<QVCalendar::HolidayTables>();
  // A missing or broken file leaves the tables empty: the grid then shows
  // lunar names and solar terms only.
  QVCalendar::LoadHolidays(*holidays_, QVLib::Dir::GetCurrentPath() + "res/");
}

void CCalendarData::DataAppExit() {}

int CCalendarData::GetDaysInMonth(int year, int month) { return QVCalendar::DaysInMonth(year, month); }

int CCalendarData::GetDayOfWeek(int year, int month, int day) { return QVCalendar::DayOfWeek(year, month, day); }

void CCalendarData::FillGrid(int year, int month) {
  shownYear_ = year;
  shownMonth_ = month;
  QVCalendar::FillMonthGrid(cells_, Holidays(), year, month);
}

// Titles, fills and announces the month of today_, the date taken when the object was built. The
// weather load comes last, after the grid-ready notice has gone out.
void CCalendarData::ShowToday() {
  const int year = today_.GetYear();
  const int month = today_.GetMonth();
  shownYear_ = year;
  shownMonth_ = month;
  QVLib::MessageArgs title{QVLib::Variant(QVCalendar::MonthTitle(year, month))};
  Send(QVCalendar::kMethodMonthTitle, title);

  FillGrid(year, month);
  QVLib::MessageArgs ready{QVLib::Variant(kGridReadyValue)};
  Send(QVCalendar::kMethodGridReady, ready);

  RefreshWeather();
}

// Unlike ShowToday, this sends no month title and no weather. The grid-ready notice is posted with
// kShowMonthDelayMs and empty arguments.
void CCalendarData::ShowMonth(int year, int month) {
  QVCalendar::ClearMonthGrid(cells_);
  FillGrid(year, month);
  const QVLib::MessageArgs none;
  if (IMessageManager* mm = AfxGetMessageManager())
    mm->PostNotify(QVCalendar::kCalendarObserverMessage, QVCalendar::kMethodGridReady, kShowMonthDelayMs, &none);
}

// Collects the column top to bottom from the row-major grid, so row 2 of column 3 is cells_[2 *
// kGridColumns + 3]. A column outside the grid leaves the vector empty.
void CCalendarData::GetColumn(int column, std::vector<CalendarCell>& cells) {
  cells.clear();
  if (column < 0 || column >= kGridColumns) return;
  for (int row = 0; row < kGridRows; ++row) cells.push_back(cells_[static_cast<size_t>(row * kGridColumns + column)]);
}

bool CCalendarData::GetCell(int row, int column, CalendarCell& cell) {
  if (!InGrid(row, column)) return false;
  cell = cells_[static_cast<size_t>(row * kGridColumns + column)];
  return true;
}

// Compares with the clock at the time of the call, not with today_, so the two can name different
// days once the date changes.
bool CCalendarData::IsToday(int row, int column) {
  if (!InGrid(row, column)) return false;
  const CalendarCell& cell = cells_[static_cast<size_t>(row * kGridColumns + column)];
  const QVLib::Time::DateTime now;
  return cell.year == now.GetYear() && cell.month == now.GetMonth() && cell.day == now.GetDay();
}

bool CCalendarData::IsShownMonth(int year, int month) {
  // False for a month outside 1..12, and false before any fill because shownYear_ and shownMonth_
  // start at 0.
  return month >= 1 && month <= 12 && month == shownMonth_ && year == shownYear_;
}

void CCalendarData::DescribeDay(int year, int month, int day, std::string& dayLine, std::string& zodiacLine) {
  dayLine = QVCalendar::DayLine(year, month, day);
  if (const QVCalendar::HolidayTables* tables = Holidays()) {
    const QVCalendar::DayKind kind = QVCalendar::KindOfDay(*tables, year, month, day);
    // A day-off or working-day mark is added only for days the tables classify. The name comes
    // from the dated official entry if there is one, otherwise from the rest entry keyed by month
    // and day; when both are missing, nothing is appended.
    if (kind != QVCalendar::DayKind::kNone) {
      dayLine += kind == QVCalendar::DayKind::kOff ? "  休" : "  班";
      const QVCalendar::OfficialDay* dated = QVCalendar::FindOfficialDay(*tables, year, month, day);
      const auto rest = tables->rest.find(QVCalendar::HolidayKey(month, day));
      const std::string& name = dated != nullptr ? dated->name
                                : rest != tables->rest.end() ? rest->second.desc
                                                             : std::string();
      if (!name.empty()) dayLine += " " + name;
    }
  }
  zodiacLine = QVCalendar::ZodiacLine(year, month, day);
}

bool CCalendarData::GetLunarText(int year, int month, int day, std::string& text) {
  // Returns true even when the date lies outside the lunar span and the text is empty.
  text = QVCalendar::LunarLine(year, month, day);
  return true;
}

void CCalendarData::GetWeekOfYear(int year, int month, int day, int& week) {
  week = QVCalendar::WeekOfYear(year, month, day);
}

void CCalendarData::RefreshWeather() {
  // Success is logged only when the loaded flag is non-zero and a city name is known.
  const int loaded = LoadWeather();
  if (loaded != 0 && !city_.empty())
    YL_Log(kLogFile, 4, kLogTag, "%s|加载天气成功，cityname=%s", "CCalendarData::RefreshWeatherData", city_.c_str());
  else
    YL_Log(kLogFile, 2, kLogTag, "%s|加载天气失败", "CCalendarData::RefreshWeatherData");

  // The five fields are sent whatever the outcome of the load, with whatever the members hold at
  // that moment.
  QVLib::MessageArgs weather{QVLib::Variant(city_), QVLib::Variant(temperatureRange_), QVLib::Variant(weatherName_),
                             QVLib::Variant(airQualityWord_), QVLib::Variant(weatherType_)};
  Send(QVCalendar::kMethodWeather, weather);
}
