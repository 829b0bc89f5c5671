// The weather operations of CCalendarData: each load goes through the fetch
// record (weather.h), which the first load creates.
#include "modules/calendar/calendar_data.h"
#include "modules/calendar/weather.h"

// LoadWeather creates fetch_ from cachePath_ on its first call only; later loads reuse that same
// fetch record. weatherLoaded_ takes Load's result, and every field is then overwritten from
// `current` whether or not the load succeeded.
int CCalendarData::LoadWeather() {
  if (!fetch_) fetch_ = std::make_unique<QVCalendar::WeatherFetch>(cachePath_);
  QVCalendar::CurrentWeather current;
  weatherLoaded_ = fetch_->Load(current);
  city_ = std::move(current.city);
  temperatureRange_ = std::move(current.temperatureRange);
  weatherName_ = std::move(current.weatherName);
  airQualityWord_ = std::move(current.airQualityWord);
  weatherType_ = std::move(current.weatherType);
  airQuality_ = current.airQuality;
  currentTemperature_ = current.currentTemperature;
  forecast_ = std::move(current.forecast);
  return weatherLoaded_;
}

std::vector<QVCalendar::WeatherForecast>* CCalendarData::GetForecast(
    std::vector<QVCalendar::WeatherForecast>& forecast) {
  // Loads only while weatherLoaded_ is zero, so once a load has returned nonzero, later calls
  // answer from the held fields without loading again. Null only when that load also fails.
  if (weatherLoaded_ == 0 && LoadWeather() == 0) return nullptr;
  // The held forecast is copied into the caller's vector, and the returned pointer is the caller's
  // vector, not forecast_.
  forecast = forecast_;
  return &forecast;
}

void CCalendarData::GetAirQuality(int& value, unsigned int& colour) {
  // Unlike the other getters, the load's result is ignored here; the checks below decide on
  // whatever airQuality_ then holds.
  if (weatherLoaded_ == 0) LoadWeather();
  std::string word;
  uint32_t argb = 0;
  // value and colour stay as the caller set them when airQuality_ is 0 or AirQualityOf rejects it.
  // The word is fetched but not used here.
  if (airQuality_ == 0 || !QVCalendar::AirQualityOf(airQuality_, word, argb)) return;
  value = airQuality_;
  colour = argb;
}

int CCalendarData::GetCurrentTemperature() {
  // A failed load gives 0, the same value as a real reading of 0.
  if (weatherLoaded_ == 0 && LoadWeather() == 0) return 0;
  return currentTemperature_;
}

void CCalendarData::GetWeatherImages(int index, std::string& background, std::string& weatherImage,
                                     std::string& panelBackground, std::string& detailBackground) {
  // The images depend on the local time as well as the index. For example, index 0 at noon gives
  // "bg_sunshine.png".
  QVCalendar::WeatherImagesOf(index, QVCalendar::LocalNow(), background, weatherImage, panelBackground,
                              detailBackground);
}

void CCalendarData::GetWeatherIcon(int index, std::string& icon) { QVCalendar::WeatherIconOf(index, icon); }
