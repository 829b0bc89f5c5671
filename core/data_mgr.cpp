/*
 * Keeps a name-to-object table of data objects and runs each object's DataInit lazily, on its
 * first successful lookup. When a name is unknown, GetDataObject asks the module manager to load a
 * module by that name and looks again. A per-name state (1 while DataInit runs, 2 after) stops a
 * second DataInit for the same name. AppExit calls DataAppExit only on objects whose init was
 * started.
 */
#include "core/data_mgr.h"

#include "QVLog/QVLog.h"
#include "core/core_log.h"
#include "core/module_mgr.h"
#include "platform/clock.h"

namespace qv::core {

IData* CDataMgr::Find(const std::string& name) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = objects_.find(name);
  return it == objects_.end() ? nullptr : it->second;
}

// A miss calls LoadModule with the requested name, because loading may register the object through
// AddDataObject. A second miss returns null and leaves init_state_ unchanged.
IData* CDataMgr::GetDataObject(const std::string& name) {
  IData* object = Find(name);
  if (object == nullptr) {
    YL_Log(kCoreLog, 3, kTagDataMgr, "GetDataObject: %s error, try to load dll!", name.c_str());
    modules_->LoadModule(name);
    object = Find(name);
    if (object == nullptr) {
      YL_Log(kCoreLog, 3, kTagDataMgr, "加载dll后，依然找不到:%s!", name.c_str());
      return nullptr;
    }
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Initialised already, or initialising further up this call stack.
    if (init_state_.count(name) != 0) return object;
    // Setting state 1 before the lock is released means a nested GetDataObject for this name from
    // inside DataInit gets the object back without a second DataInit.
    init_state_[name] = 1;
  }
  YL_Log(kModuleNoteLog, 0, kModuleNoteLog, "Enter DataInit : %s", name.c_str());
  const uint32_t start = static_cast<uint32_t>(platform::TickCountMs());
  object->DataInit();
  // Unsigned subtraction stays correct across one wrap of the 32-bit tick. For example, a start of
  // 0xFFFFFFF0 and an end of 0x10 give a cost of 32.
  const uint32_t cost = static_cast<uint32_t>(platform::TickCountMs()) - start;
  uint32_t total;
  {
    std::lock_guard<std::mutex> lock(lock_);
    total = total_init_ms_ += cost;
    init_state_[name] = 2;
  }
  YL_Log(kModuleNoteLog, 0, kModuleNoteLog, "Leave DataInit : %s,\tTime Cost :%d, Data Total: %d\n", name.c_str(),
         static_cast<int>(cost), static_cast<int>(total));
  return object;
}

void CDataMgr::AddDataObject(const std::string& name, IData* object) {
  if (object == nullptr) {
    YL_Log(kCoreLog, 3, kTagDataMgr, "AddDataObject Error: %s", name.c_str());
    return;
  }
  std::lock_guard<std::mutex> lock(lock_);
  objects_[name] = object;
  YL_Log(kCoreLog, 0, kTagDataMgr, "AddDataObject: %s", name.c_str());
}

void CDataMgr::RemoveDataObject(const std::string& name) {
  std::lock_guard<std::mutex> lock(lock_);
  objects_.erase(name);
  // Erasing the init state as well means an object re-added under this name is initialised again
  // on its next lookup, and AppExit skips it until then.
  init_state_.erase(name);
  YL_Log(kCoreLog, 0, kTagDataMgr, "RemoveDataObject: %s", name.c_str());
}

void CDataMgr::AppExit() {
  // The walk goes by name rather than by iterator: a hook may register or
  // remove objects, which must neither break the walk nor call a removed one.
  std::string name;
  bool first = true;
  for (;;) {
    IData* object;
    {
      std::lock_guard<std::mutex> lock(lock_);
      // upper_bound resumes at the first name after the last one visited. An object added later
      // under a greater name is still reached, and a removed one is never found.
      auto it = first ? objects_.begin() : objects_.upper_bound(name);
      while (it != objects_.end() && init_state_.count(it->first) == 0) ++it;
      if (it == objects_.end()) break;
      name = it->first;
      object = it->second;
    }
    first = false;
    YL_Log(kCoreLog, 0, kTagDataMgr, "DataAppExit: %s", name.c_str());
    try {
      object->DataAppExit();
    } catch (...) {
      YL_Log(kCoreLog, 0, kTagDataMgr, "ERROR DataAppExit: %s", name.c_str());
      continue;
    }
    YL_Log(kCoreLog, 0, kTagDataMgr, "Leave DataAppExit: %s", name.c_str());
  }
}

}  // namespace qv::core
