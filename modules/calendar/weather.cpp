// The weather operations of CCalendarData. No weather service is reachable
// from this build: a load learns nothing, so the loaded flag follows the
// record's (empty) city code and the current weather stays empty, which is
// the failure every caller already handles.
#include "modules/calendar/calendar_data.h"
#include "modules/calendar/weather.h"

#include "QVLib/Dir.h"

namespace QVCalendar {

std::string WeatherCachePath() {
  return QVLib::Dir::GetQVPath(QVLib::Dir::PATH_COMMON_APPDATA) + "qelvanday/QVRili/Conf/Default/configinfo.ini";
}

}  // namespace QVCalendar

int CCalendarData::LoadWeather() {
  if (!fetch_) {
    fetch_ = std::make_unique<QVCalendar::WeatherFetch>();
    fetch_->cachePath = cachePath_;
  }
  fetch_->scratch.clear();
  weatherLoaded_ = fetch_->cityCode.empty() ? 0 : 1;
  return weatherLoaded_;
}

std::vector<QVCalendar::WeatherForecast>* CCalendarData::GetForecast(
    std::vector<QVCalendar::WeatherForecast>& forecast) {
  if (weatherLoaded_ == 0 && LoadWeather() == 0) return nullptr;
  forecast = forecast_;
  return &forecast;
}

void CCalendarData::GetAirQuality(int& value, unsigned int& colour) {
  if (weatherLoaded_ == 0) LoadWeather();
  if (airQuality_ == 0) return;
  value = airQuality_;
  (void)colour;
}

int CCalendarData::GetCurrentTemperature() {
  if (weatherLoaded_ == 0 && LoadWeather() == 0) return 0;
  return currentTemperature_;
}

void CCalendarData::GetWeatherImages(int index, std::string& background, std::string& weatherImage,
                                     std::string& panelBackground, std::string& detailBackground) {
  (void)index, (void)background, (void)weatherImage, (void)panelBackground, (void)detailBackground;
}

void CCalendarData::GetWeatherIcon(int index, std::string& icon) { (void)index, (void)icon; }
