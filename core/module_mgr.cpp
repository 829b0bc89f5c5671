#include "core/module_mgr.h"

#include "QVLib/Dir.h"
#include "QVLib/Xml.h"
#include "QVLog/QVLog.h"
#include "core/core_log.h"
#include "core/manifest.h"
#include "core/message_manager.h"
#include "platform/dynlib.h"

namespace qv::core {
namespace {

QVModEntry FindEntry(void* module, const char* name) {
  return reinterpret_cast<QVModEntry>(platform::FindSymbol(module, name));
}

}  // namespace

void CModuleMgr::LoadModules(int startmode) {
  std::string dir;
  if (!QVLib::Dir::GetQVPath(QVLib::Dir::PATH_APP, dir)) {
    YL_Log(kCoreLog, 3, kTagLoadModules, "获取module.xml失败!!!! path=%s!", dir.c_str());
    return;
  }
  const std::string path = dir + "Module.xml";
  QVLib::Xml::XmlNode root;
  if (!root.LoadFile(path)) {
    YL_Log(kCoreLog, 3, kTagLoadModules, "加载文件%s 失败!!!!", path.c_str());
    return;
  }
  YL_Log(kCoreLog, 0, kTagLoadModules, "加载startmode为 %d 的模块!!!!", startmode);
  // Served names and loads take effect in document order, so a module
  // listed after a served name can be loaded by that name.
  for (const ManifestStep& step : ReadManifest(root, startmode)) {
    if (step.kind == ManifestStep::kServe) {
      served_[step.name] = step.module;  // a later entry for a name wins
    } else {
      LoadModule(step.name);
    }
  }
  YL_Log(kCoreLog, 0, kTagLoadModules, "结束加载类型为 %d 的dll!", startmode);
}

void CModuleMgr::LoadModule(std::string name) {
  if (auto served = served_.find(name); served != served_.end()) name = served->second;
  void* module = platform::OpenLibrary(name);
  if (module == nullptr) {
    // Skipped, as before; the loader's reason tells the user what to mend.
    YL_Log(kCoreLog, 3, kTagLoadModule, "加载模块%s 失败!!!! %s", name.c_str(),
           platform::LastLibraryError().c_str());
    return;
  }
  names_[module] = name;
  if (QVModEntry init = FindEntry(module, "QVModInit")) {
    YL_Log(kCoreLog, 0, kTagLoadModule, "执行 %s 的初始化函数, HMODULE :%08llx", name.c_str(), LogAddr(module));
    init();
  }
  loaded_.push_back(module);
}

void CModuleMgr::UnloadModules() {
  // Delayed posts that never fired hold values made by the modules; left
  // for the core library's unload, they would be destroyed by code that is
  // no longer mapped.
  MessageManager().DropDelayedPosts();
  // Emptied as it goes, so a second call cannot free a library twice.
  std::vector<void*> modules;
  modules.swap(loaded_);
  for (void* module : modules) {
    if (QVModEntry exit_entry = FindEntry(module, "QVModExit")) {
      try {
        exit_entry();
      } catch (...) {
        YL_Log(kCoreLog, 3, kTagUnloadModules, "执行 %s 的退出函数时发生异常!", names_[module].c_str());
      }
    }
    platform::CloseLibrary(module);
  }
}

}  // namespace qv::core
