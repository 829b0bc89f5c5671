// CDataMgr: the registry of named data objects behind IDataMgr.
//
// The lock guards the tables only; it is never held while DataInit,
// DataAppExit or a module load runs, so those may register and remove
// objects themselves.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "QVCore/IDataMgr.h"

namespace qv::core {

class CModuleMgr;

class CDataMgr final : public IDataMgr {
 public:
  explicit CDataMgr(CModuleMgr* modules) : modules_(modules) {}

  IData* GetDataObject(const std::string& name) override;
  void AddDataObject(const std::string& name, IData* object) override;
  void RemoveDataObject(const std::string& name) override;
  void AppExit() override;

 private:
  IData* Find(const std::string& name);

  CModuleMgr* const modules_;
  std::mutex lock_;
  std::map<std::string, IData*> objects_;
  std::map<std::string, int> init_state_;  // 1 while DataInit runs, 2 after
  uint32_t total_init_ms_ = 0;
};

}  // namespace qv::core
