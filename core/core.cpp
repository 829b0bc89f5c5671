// The core library's process-wide objects and its exports.
//
// Everything here is constructed when the library is loaded, in this order,
// and destroyed in the reverse order when it is unloaded: the log names, the
// module manager, the data manager, the message manager (which records the
// loading thread as the UI thread), and last the relay guard, whose
// destruction tears the relay down before any manager goes.
#include "core/core_log.h"
#include "core/data_mgr.h"
#include "core/message_manager.h"
#include "core/module_mgr.h"

namespace qv::core {

const std::string kCoreLog = "QVCore.txt";
const std::string kModuleNoteLog = "QVModuleNote.txt";
const std::string kTagMessageManager = "MessageManager";
const std::string kTagDataMgr = "DataMgr";
const std::string kTagLoadModules = "LoadModules";
const std::string kTagLoadModule = "LoadModule";
const std::string kTagUnloadModules = "UnloadModules";

namespace {

CModuleMgr g_module_mgr;
CDataMgr g_data_mgr(&g_module_mgr);
CMessageManager g_message_manager;

struct RelayGuard {
  ~RelayGuard() { g_message_manager.DestroyRelay(); }
} g_relay_guard;

}  // namespace

CMessageManager& MessageManager() { return g_message_manager; }

}  // namespace qv::core

IMessageManager* AfxGetMessageManager() {
  return qv::core::g_message_manager.EnsureRelay() ? &qv::core::g_message_manager : nullptr;
}

IModuleMgr* AfxGetModuleMgr() { return &qv::core::g_module_mgr; }

IDataMgr* AfxGetDataMgr() { return &qv::core::g_data_mgr; }
