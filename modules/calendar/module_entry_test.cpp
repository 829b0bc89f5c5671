// The module's entry points called directly, with no module list loaded,
// so that a lookup cannot load the module again behind the test's back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "QVCore/IDataMgr.h"
#include "QVCore/IMessageManager.h"
#include "QVCore/IModuleMgr.h"
#include "calendar/ICalendarData.h"
#include "calendar/IConstellationData.h"
#include "calendar/INoteData.h"
#include "platform/dynlib.h"

namespace {

// Counts the observers attached to the calendar observer message. Each init/exit step below is
// checked by whether the constellation object's subscription is present exactly once or not at
// all.
size_t CalendarObservers() {
  std::vector<IMessageObserver*> observers;
  AfxGetMessageManager()->GetObservers(QVCalendar::kCalendarObserverMessage, observers);
  return observers.size();
}

TEST(CalendarModuleEntry, InitTwiceKeepsTheObjectsAndExitUnregistersThem) {
  ASSERT_NE(AfxGetMessageManager(), nullptr);
  // Opens the library directly from the test binary folder, so no data manager lookup can load a
  // second copy behind the test.
  void* module = qv::platform::OpenLibrary(std::string(std::getenv("QV_TEST_BIN_DIR")) + "/QVModCalendar.so");
  ASSERT_NE(module, nullptr) << qv::platform::LastLibraryError();
  auto init = reinterpret_cast<QVModEntry>(qv::platform::FindSymbol(module, "QVModInit"));
  auto exit = reinterpret_cast<QVModEntry>(qv::platform::FindSymbol(module, "QVModExit"));
  ASSERT_NE(init, nullptr);
  ASSERT_NE(exit, nullptr);

  IDataMgr* data = AfxGetDataMgr();
  const char* names[] = {QVCalendar::kCalendarDataName, QVCalendar::kConstellationDataName, QVCalendar::kNoteDataName};
  init();
  IData* first[3];
  for (int i = 0; i < 3; ++i) {
    first[i] = data->GetDataObject(names[i]);
    ASSERT_NE(first[i], nullptr) << names[i];
  }
  EXPECT_EQ(CalendarObservers(), 1u) << "the constellation object listens to the calendar";

  // A second init must reuse the three registered objects and must not subscribe again; the
  // pointer comparisons and the count of 1 check both.
  init();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(data->GetDataObject(names[i]), first[i]) << names[i];
  EXPECT_EQ(CalendarObservers(), 1u);

  // Exit must unregister all three names and detach the constellation subscription.
  exit();
  for (const char* name : names) EXPECT_EQ(data->GetDataObject(name), nullptr) << name;
  EXPECT_EQ(CalendarObservers(), 0u);

  // A second exit finds nothing left to remove or destroy.
  exit();
  // The library is closed only after both exits have returned.
  qv::platform::CloseLibrary(module);
}

}  // namespace
