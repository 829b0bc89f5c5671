// XingzuoData: the constellation object behind IConstellationData
// ("modconstellation"). It also listens on "modcalendarobserver" (priority
// 2) from construction to destruction, for the horoscope fetch results.
//
// Thread contract: UI thread only (constructed and destroyed there, since
// it attaches to and detaches from the message manager).
#pragma once

#include <string>

#include "calendar/ICalendarDataObserver.h"
#include "calendar/IConstellationData.h"

class XingzuoData : public IConstellationData, public ICalendarDataObserver {
 public:
  XingzuoData();
  ~XingzuoData() override;
  XingzuoData(const XingzuoData&) = delete;
  XingzuoData& operator=(const XingzuoData&) = delete;

  void DataInit() override {}
  void DataAppExit() override {}
  int GetConstellation(int year, int month, int day, std::string& sign, std::string& range,
                       std::string& image) override;
  void SetConstellation(const std::string& sign) override;
  void GetSignInfo(std::string& sign, std::string& icon, std::string& range, int index) override;
};
