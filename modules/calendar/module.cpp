// Entry points of the calendar plug-in module. The module creates its three
// data objects once per process, registers them with the data manager in
// QVModInit (again on every call, with the same objects) and takes them
// back out before destroying them in QVModExit.
#include "QVCore/IDataMgr.h"
#include "calendar/ICalendarData.h"
#include "calendar/IConstellationData.h"
#include "calendar/INoteData.h"
#include "modules/calendar/calendar_data.h"
#include "modules/calendar/note_data.h"
#include "modules/calendar/xingzuo_data.h"
#include "qv/export.h"

namespace {

CCalendarData* g_calendar = nullptr;
XingzuoData* g_constellation = nullptr;
CEverNoteData* g_notes = nullptr;

template <typename T>
void Publish(IDataMgr* mgr, const char* name, T*& object) {
  if (object == nullptr) object = new T();
  mgr->AddDataObject(name, object);
}

template <typename T>
void Destroy(T*& object) {
  delete object;
  object = nullptr;
}

}  // namespace

QV_EXTERN_C void QVModInit() {
  IDataMgr* mgr = AfxGetDataMgr();
  Publish(mgr, QVCalendar::kCalendarDataName, g_calendar);
  Publish(mgr, QVCalendar::kConstellationDataName, g_constellation);
  Publish(mgr, QVCalendar::kNoteDataName, g_notes);
}

QV_EXTERN_C void QVModExit() {
  IDataMgr* mgr = AfxGetDataMgr();
  mgr->RemoveDataObject(QVCalendar::kCalendarDataName);
  mgr->RemoveDataObject(QVCalendar::kConstellationDataName);
  mgr->RemoveDataObject(QVCalendar::kNoteDataName);
  Destroy(g_calendar);
  Destroy(g_constellation);
  Destroy(g_notes);
}
