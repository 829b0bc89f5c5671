// CCalendarData: the calendar data object behind ICalendarData ("modcalendar").
//
// Thread contract: UI thread only. The weather load runs a worker thread
// and waits for it (calendar_weather.cpp).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Time.h"
#include "calendar/CalendarCell.h"
#include "calendar/ICalendarData.h"
#include "modules/calendar/holidays.h"

namespace QVCalendar {
class WeatherFetch;
}  // namespace QVCalendar

class CCalendarData : public ICalendarData {
 public:
  CCalendarData();
  // For tests: loads the weather through `fetch` (another service, a shorter wait).
  explicit CCalendarData(std::unique_ptr<QVCalendar::WeatherFetch> fetch);
  ~CCalendarData() override;
  CCalendarData(const CCalendarData&) = delete;
  CCalendarData& operator=(const CCalendarData&) = delete;

  void DataInit() override;
  void DataAppExit() override;
  int GetDaysInMonth(int year, int month) override;
  int GetDayOfWeek(int year, int month, int day) override;
  void ShowToday() override;
  void GetColumn(int column, std::vector<QVCalendar::CalendarCell>& cells) override;
  bool GetCell(int row, int column, QVCalendar::CalendarCell& cell) override;
  bool IsToday(int row, int column) override;
  bool IsShownMonth(int year, int month) override;
  void ShowMonth(int year, int month) override;
  void DescribeDay(int year, int month, int day, std::string& dayLine, std::string& zodiacLine) override;
  void GetWeatherImages(int index, std::string& background, std::string& weatherImage,
                        std::string& panelBackground, std::string& detailBackground) override;
  bool GetLunarText(int year, int month, int day, std::string& text) override;
  void GetWeekOfYear(int year, int month, int day, int& week) override;
  std::vector<QVCalendar::WeatherForecast>* GetForecast(std::vector<QVCalendar::WeatherForecast>& forecast) override;
  void GetAirQuality(int& value, unsigned int& colour) override;
  int GetCurrentTemperature() override;
  void GetWeatherIcon(int index, std::string& icon) override;
  void RefreshWeather() override;

 private:
  // Fetches the weather into the current-weather members and returns the
  // loaded flag (calendar_weather.cpp).
  int LoadWeather();
  void FillGrid(int year, int month);
  const QVCalendar::HolidayTables* Holidays() const { return holidays_.get(); }

  std::array<QVCalendar::CalendarCell, QVCalendar::kGridCells> cells_;
  QVLib::Time::DateTime today_;  // the date the panel opens on
  int shownYear_ = 0;
  int shownMonth_ = 0;
  std::unique_ptr<QVCalendar::HolidayTables> holidays_;  // made by DataInit
  std::unique_ptr<QVCalendar::WeatherFetch> fetch_;      // made by the first weather load
  std::string cachePath_;                                // the city and weather cache file

  // Current weather, empty until a load succeeds.
  std::string city_;
  std::string temperatureRange_;
  std::string weatherName_;
  std::string airQualityWord_;
  std::string weatherType_;
  int airQuality_ = 0;
  int currentTemperature_ = 0;
  int weatherLoaded_ = 0;
  std::vector<QVCalendar::WeatherForecast> forecast_;
};
