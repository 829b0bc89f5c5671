// A small host program built outside the source tree against an installed
// SDK: it makes the start calls every host makes, asks for the calendar,
// shows February 2026 and prints its days off and make-up working days, then
// stops the system in order. The installed program folder (Module.xml, the
// calendar module, res/holiday.xml) comes from QV_APP_DIR.
#include <cstdio>

#include "QVCore/IDataMgr.h"
#include "QVCore/IMessageManager.h"
#include "QVCore/IModuleMgr.h"
#include "QVLog/QVLog.h"
#include "calendar/CalendarCell.h"
#include "calendar/ICalendarData.h"

int main() {
  LogInit("sdkhost");
  IMessageManager* messages = AfxGetMessageManager();
  if (messages == nullptr) return 1;
  AfxGetModuleMgr()->LoadModules(0);
  auto* calendar = static_cast<ICalendarData*>(AfxGetDataMgr()->GetDataObject(QVCalendar::kCalendarDataName));
  int status = 1;
  if (calendar != nullptr) {
    calendar->ShowMonth(2026, 2);
    for (int row = 0; row < QVCalendar::kGridRows; ++row) {
      for (int column = 0; column < QVCalendar::kGridColumns; ++column) {
        QVCalendar::CalendarCell cell;
        if (!calendar->GetCell(row, column, cell) || cell.month != 2) continue;
        if (cell.rest != 0 || cell.work != 0)
          std::printf("%04d-%02d-%02d %s\n", cell.year, cell.month, cell.day, cell.rest != 0 ? "off" : "work");
      }
    }
    status = 0;
  }
  messages->SetUIDestroyed(true);
  AfxGetDataMgr()->AppExit();
  AfxGetModuleMgr()->UnloadModules();
  return status;
}
