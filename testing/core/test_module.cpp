// A plug-in module built only for the tests. One source, built several times
// with different definitions:
//   QVTEST_NAME       the module's name in its journal entries
//   QVTEST_OBJECTS    comma-separated data-object names it registers
//   QVTEST_EXIT_THROWS  its exit entry throws after journaling
//   QVTEST_NO_ENTRIES   it exports neither entry
//   QVTEST_DELAYED_POST its init entry posts "qvtest.late" with a delay of ten
//                       minutes and a value of a type of its own
// Every step is journaled as a notification of "qvtest.journal" (method 0,
// one string value such as "init:a", "exit:a", "datainit:x", "appexit:x"),
// which the tests observe on the UI thread, and, when QVTEST_JOURNAL names a
// file, as a line of that file (deliveries stop once the UI is gone).
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "QVCore/IDataMgr.h"
#include "QVCore/IMessageManager.h"
#include "qv/export.h"

#ifndef QVTEST_NO_ENTRIES
namespace {

void Journal(const std::string& entry) {
  if (const char* file = std::getenv("QVTEST_JOURNAL")) std::ofstream(file, std::ios::app) << entry << "\n";
  QVLib::MessageArgs args{QVLib::Variant(entry)};
  if (IMessageManager* bus = AfxGetMessageManager()) bus->Notify("qvtest.journal", 0, &args);
}

class JournaledData : public IData {
 public:
  explicit JournaledData(std::string name) : name_(std::move(name)) {}
  void DataInit() override { Journal("datainit:" + name_); }
  void DataAppExit() override { Journal("appexit:" + name_); }

 private:
  std::string name_;
};

std::vector<std::unique_ptr<JournaledData>> g_objects;

std::vector<std::string> ObjectNames() {
  std::vector<std::string> names;
  std::stringstream list(QVTEST_OBJECTS);
  for (std::string name; std::getline(list, name, ',');) {
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

}  // namespace

#ifdef QVTEST_DELAYED_POST
// Copying and destroying it runs this module's code.
struct ModuleValue {
  std::string text;
};
#endif

QV_EXTERN_C void QVModInit() {
  Journal(std::string("init:") + QVTEST_NAME);
#ifdef QVTEST_DELAYED_POST
  QVLib::MessageArgs late{QVLib::Variant(ModuleValue{"made by the module"})};
  if (IMessageManager* bus = AfxGetMessageManager()) bus->PostNotify("qvtest.late", 0, 600000, &late);
#endif
  for (const std::string& name : ObjectNames()) {
    g_objects.push_back(std::make_unique<JournaledData>(name));
    AfxGetDataMgr()->AddDataObject(name, g_objects.back().get());
  }
}

QV_EXTERN_C void QVModExit() {
  Journal(std::string("exit:") + QVTEST_NAME);
  for (const std::string& name : ObjectNames()) AfxGetDataMgr()->RemoveDataObject(name);
  g_objects.clear();
#ifdef QVTEST_EXIT_THROWS
  throw std::runtime_error("exit entry failed");
#endif
}
#else
// Something to load, and nothing to call.
QV_EXTERN_C int QVTestNothing() { return 0; }
#endif
