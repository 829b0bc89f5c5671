// XingzuoData: the constellation object behind IConstellationData
// ("modconstellation"). It also listens on "modcalendarobserver" (priority
// 2) from construction to destruction, for the horoscope fetch results.
//
// Thread contract: UI thread only (constructed and destroyed there, since
// it attaches to and detaches from the message manager). Each horoscope
// request runs on its own worker thread with its own URL and texts; a
// finished worker queues its result and posts method 5, and the UI thread
// takes the results in that order, so overlapping requests never share
// state. The destructor stops running workers and waits for them.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calendar/ICalendarDataObserver.h"
#include "calendar/IConstellationData.h"
#include "modules/calendar/constellation.h"

class XingzuoData : public IConstellationData, public ICalendarDataObserver {
 public:
  // The service base URL from the "ConstellationUrl" setting; the stored
  // sign in the weather cache file.
  XingzuoData();
  // For tests: another base URL and cache file.
  XingzuoData(std::string baseUrl, std::string cachePath);
  ~XingzuoData() override;
  XingzuoData(const XingzuoData&) = delete;
  XingzuoData& operator=(const XingzuoData&) = delete;

  void DataInit() override {}
  void DataAppExit() override {}
  int GetConstellation(int year, int month, int day, std::string& sign, std::string& range,
                       std::string& image) override;
  void SetConstellation(const std::string& sign) override;
  void GetSignInfo(std::string& sign, std::string& icon, std::string& range, int index) override;

  // Method 5: cuts the detail of the finished request into lines and posts
  // them as method 6.
  void OnStarDetailReady(int ok) override;

  struct Request;  // one horoscope request (opaque)

 private:
  void Reap();

  std::string baseUrl_;
  std::string cachePath_;
  std::string url_;  // the latest request
  // Current systems lay the detail out as "label : value", older ones as
  // "label:value".
  bool spacedLabels_;
  QVCalendar::StarDetail detail_;  // texts of the last request handed to the panel
  std::vector<std::shared_ptr<Request>> running_;
  std::mutex doneMutex_;
  std::deque<std::shared_ptr<Request>> done_;  // finished, in posting order
};
