// The slot order of the core's public interfaces, which separately built
// modules and hosts call through; see testing/vtable_slot.h.
#include <string>
#include <vector>

#include "QVCore/IDataMgr.h"
#include "QVCore/IMessageManager.h"
#include "QVCore/IModuleMgr.h"
#include "testing/vtable_slot.h"

namespace {

using QVLib::MessageArgs;

// Each entry pairs a virtual method with its expected slot index in the interface's table. The
// indices start at 2 in every interface, so the slots below 2 are not checked here.
TEST(InterfaceSlots, DataObjectsAndDataManager) {
  qvtest::ExpectSlots({
      QV_SLOT(IData, DataInit, void(), 2),
      QV_SLOT(IData, DataAppExit, void(), 3),
      QV_SLOT(IDataMgr, GetDataObject, IData*(const std::string&), 2),
      QV_SLOT(IDataMgr, AddDataObject, void(const std::string&, IData*), 3),
      QV_SLOT(IDataMgr, RemoveDataObject, void(const std::string&), 4),
      QV_SLOT(IDataMgr, AppExit, void(), 5),
  });
}

// UIRunRecord is listed with the bus interfaces because the manager calls First and Second through
// it when it handles a UI-run request.
TEST(InterfaceSlots, MessageManagerAndObservers) {
  qvtest::ExpectSlots({
      QV_SLOT(IMessageObserver, OnNotify, int(int, MessageArgs*), 2),
      QV_SLOT(IMessageManager, AttachMessage, void(const std::string&, IMessageObserver*, int), 2),
      QV_SLOT(IMessageManager, DetachMessage, void(const std::string&, IMessageObserver*), 3),
      QV_SLOT(IMessageManager, GetObservers, void(const std::string&, std::vector<IMessageObserver*>&), 4),
      QV_SLOT(IMessageManager, SendNotify, void(const std::string&, int, MessageArgs*), 5),
      QV_SLOT(IMessageManager, PostNotify, int(const std::string&, int, unsigned int, const MessageArgs*), 6),
      QV_SLOT(IMessageManager, SetUIDestroyed, void(bool), 7),
      QV_SLOT(IMessageManager, Notify, void(const std::string&, int, MessageArgs*), 8),
      QV_SLOT(UIRunRecord, First, void(int), 2),
      QV_SLOT(UIRunRecord, Second, void(int), 3),
  });
}

// The module manager's slots are 2 to 4 in the order LoadModules, LoadModule, UnloadModules.
TEST(InterfaceSlots, ModuleManager) {
  qvtest::ExpectSlots({
      QV_SLOT(IModuleMgr, LoadModules, void(int), 2),
      QV_SLOT(IModuleMgr, LoadModule, void(std::string), 3),
      QV_SLOT(IModuleMgr, UnloadModules, void(), 4),
  });
}

}  // namespace
