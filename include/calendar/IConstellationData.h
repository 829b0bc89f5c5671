// IConstellationData: the constellation object of the calendar plug-in
// module, published under the data-object name "modconstellation".
//
// It gives the panel the user's sign of the Western zodiac with its date
// range and image, the list of the twelve signs, and the sign's daily
// horoscope, which arrives on "modcalendarobserver" as methods 5 and 6
// (ICalendarData.h).
//
// Thread contract: UI thread only; the horoscope is fetched on a worker and
// delivered on the UI thread.
//
// Ownership: the module creates and destroys the object; outputs are the
// caller's. Texts are narrow GB18030.
//
// The virtual slot order (after IData's destructor, DataInit and
// DataAppExit) is a binary contract with separately built hosts.
#pragma once

#include <string>

#include "QVCore/IDataMgr.h"
#include "qv/export.h"

namespace QVCalendar {
inline constexpr char kConstellationDataName[] = "modconstellation";
}  // namespace QVCalendar

class QV_EXPORT IConstellationData : public IData {
 public:
  // Slot 3: the user's stored sign (today's sign, then stored, when none is
  // stored), its date range text such as "(12.22-01.20)" and its image; starts
  // fetching the sign's horoscope for the given day. 1 when the sign is
  // known, 0 otherwise (nothing fetched).
  virtual int GetConstellation(int year, int month, int day, std::string& sign, std::string& range,
                               std::string& image) = 0;
  // Slot 4: stores the user's sign.
  virtual void SetConstellation(const std::string& sign) = 0;
  // Slot 5: entry `index` (0..11) of the sign list; other indexes write nothing.
  virtual void GetSignInfo(std::string& sign, std::string& icon, std::string& range, int index) = 0;
};
