// CModuleMgr: loads the plug-in modules listed in "Module.xml".
//
// No lock: LoadModules, LoadModule and UnloadModules must not overlap (the
// host and the data manager call them on the UI thread).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "QVCore/IModuleMgr.h"

namespace qv::core {

class CModuleMgr final : public IModuleMgr {
 public:
  void LoadModules(int startmode) override;
  void LoadModule(std::string name) override;
  void UnloadModules() override;

 private:
  std::vector<void*> loaded_;                  // in load order; a module loaded twice is here twice
  std::map<std::string, std::string> served_;  // data-object name -> module file serving it
  std::map<void*, std::string> names_;         // handle -> file name it was loaded under
};

}  // namespace qv::core
