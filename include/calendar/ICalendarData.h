// ICalendarData: the calendar data object of the calendar plug-in module
// (QVModCalendar.so), published under the data-object name "modcalendar".
//
// It holds the 6 x 7 month grid of the calendar panel (Sunday first), the
// descriptions of single days and the current weather of the user's place.
// What changes is announced on the message "modcalendarobserver"
// (CalendarMethod below; ICalendarDataObserver.h decodes the payloads).
//
// Thread contract: UI thread only (the thread that runs the host's event
// loop). ShowToday blocks while the weather is loaded (at most 15 s).
//
// Ownership: the module creates the object in QVModInit and destroys it in
// QVModExit; the data manager and the host only borrow it. Output arguments
// are the caller's; every text is narrow GB18030.
//
// The virtual slot order (after IData's destructor, DataInit and
// DataAppExit) is a binary contract with separately built hosts: never
// reorder, insert or remove a slot.
#pragma once

#include <string>
#include <vector>

#include "QVCore/IDataMgr.h"
#include "calendar/CalendarCell.h"
#include "qv/export.h"

namespace QVCalendar {

// Data-object name and message name of the calendar object.
inline constexpr char kCalendarDataName[] = "modcalendar";
inline constexpr char kCalendarObserverMessage[] = "modcalendarobserver";

// Method codes on "modcalendarobserver".
enum CalendarMethod {
  kMethodMonthTitle = 0,    // ShowToday, before the grid fill: string title (sent)
  kMethodGridReady = 1,     // grid filled: int 200 from ShowToday (sent),
                            // empty from ShowMonth (posted 200 ms later)
  kMethodWeather = 2,       // RefreshWeather: five strings, empty when no weather (sent)
  kMethodStarDetail = 5,    // constellation detail fetched: int 1 when parsed (posted)
  kMethodStarLines = 6,     // constellation detail lines: int, map int -> string (posted)
};

// One day of the seven-day forecast. Temperatures and the weather-type code
// are texts as the weather service gives them (empty when it gave none).
struct WeatherForecast {
  int day = 0;  // 0 = today ... 6
  std::string low;
  std::string high;
  std::string code;
};

}  // namespace QVCalendar

class QV_EXPORT ICalendarData : public IData {
 public:
  // Slot 3: 28..31 (0 for a month outside 1..12).
  virtual int GetDaysInMonth(int year, int month) = 0;
  // Slot 4: 0..6, 0 = Sunday.
  virtual int GetDayOfWeek(int year, int month, int day) = 0;
  // Slot 5: shows the month of the date the object was created on: sends
  // method 0 (title), fills the grid, sends method 1 (200), then refreshes
  // the weather (method 2).
  virtual void ShowToday() = 0;
  // Slot 6: empties `cells`, then appends rows 0..5 of `column`; a column
  // outside 0..6 leaves the list empty.
  virtual void GetColumn(int column, std::vector<QVCalendar::CalendarCell>& cells) = 0;
  // Slot 7: copies one cell; false (and `cell` untouched) for a row outside
  // 0..5 or a column outside 0..6.
  virtual bool GetCell(int row, int column, QVCalendar::CalendarCell& cell) = 0;
  // Slot 8: whether the cell holds the local date now (false outside the grid).
  virtual bool IsToday(int row, int column) = 0;
  // Slot 9: whether month (1..12 only) and year are the ones shown.
  virtual bool IsShownMonth(int year, int month) = 0;
  // Slot 10: fills the grid for the month and posts method 1 (empty) 200 ms later.
  virtual void ShowMonth(int year, int month) = 0;
  // Slot 11: "1月6日   星期二" and "【马年】十一月" style lines of a day. An
  // official day off or make-up working day adds its kind and holiday to the
  // day line: "1月1日   星期四  休 元旦", "2月14日   星期六  班 春节".
  virtual void DescribeDay(int year, int month, int day, std::string& dayLine, std::string& zodiacLine) = 0;
  // Slot 12: the skin images of a weather-type index (0..44); nothing is
  // written for other indexes.
  virtual void GetWeatherImages(int index, std::string& background, std::string& weatherImage,
                                std::string& panelBackground, std::string& detailBackground) = 0;
  // Slot 13: the lunar line of a day ("马年  正月初一"); always true.
  virtual bool GetLunarText(int year, int month, int day, std::string& text) = 0;
  // Slot 14: week of the year, week 1 holding 1 January (weeks run Sunday to Saturday).
  virtual void GetWeekOfYear(int year, int month, int day, int& week) = 0;
  // Slot 15: loads the weather when none is loaded; null when that fails,
  // else copies the seven-day forecast into `forecast` and returns it.
  virtual std::vector<QVCalendar::WeatherForecast>* GetForecast(
      std::vector<QVCalendar::WeatherForecast>& forecast) = 0;
  // Slot 16: loads the weather when none is loaded; writes the air-quality
  // value and its colour (0xAARRGGBB) only when a value is known.
  virtual void GetAirQuality(int& value, unsigned int& colour) = 0;
  // Slot 17: loads the weather when none is loaded; degrees Celsius (0 when unknown).
  virtual int GetCurrentTemperature() = 0;
  // Slot 18: the icon image of a weather-type index (0..44); other indexes
  // leave `icon` unchanged.
  virtual void GetWeatherIcon(int index, std::string& icon) = 0;
  // Slot 19: loads the weather and sends method 2 with what is known.
  virtual void RefreshWeather() = 0;
};
