// No constellation service is reachable from this build: no sign is known,
// so GetConstellation answers 0 and starts no fetch.
#include "modules/calendar/xingzuo_data.h"

#include "QVCore/IMessageManager.h"
#include "calendar/ICalendarData.h"

namespace {
// A fixed place among the observers of the calendar message, so that panels
// can order themselves around it.
constexpr int kObserverPriority = 2;
}  // namespace

XingzuoData::XingzuoData() {
  if (IMessageManager* mm = AfxGetMessageManager())
    mm->AttachMessage(QVCalendar::kCalendarObserverMessage, this, kObserverPriority);
}

XingzuoData::~XingzuoData() {
  if (IMessageManager* mm = AfxGetMessageManager()) mm->DetachMessage(QVCalendar::kCalendarObserverMessage, this);
}

int XingzuoData::GetConstellation(int year, int month, int day, std::string& sign, std::string& range,
                                  std::string& image) {
  (void)year, (void)month, (void)day, (void)sign, (void)range, (void)image;
  return 0;
}

void XingzuoData::SetConstellation(const std::string& sign) { (void)sign; }

void XingzuoData::GetSignInfo(std::string& sign, std::string& icon, std::string& range, int index) {
  (void)sign, (void)icon, (void)range, (void)index;
}
