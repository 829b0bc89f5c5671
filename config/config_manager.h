// CConfigManager: the process's configuration manager behind IConfigManager.
//
// The cache maps CacheKey(section, key) to the value text: "config.ini" (the
// shipped defaults) loaded first, "customized.ini" over it. Setters write
// "customized.ini", so a written value also wins after a reload.
//
// Locks: the cache lock guards every cache access (getters from any thread
// take only it). The setter lock is held by a setter across its file write
// and cache update, and by the refresh and reload that read the files into
// the cache, so the cache never ends up holding an older value than the file.
//
// Thread contract: getters, setters and announcements from any thread;
// creation, release and the "ConfigOb" callbacks on the UI thread.
#pragma once

#include <map>
#include <string>

#include "QVConfig/DspParam.h"
#include "QVConfig/IConfigDataObserver.h"
#include "QVConfig/IConfigManager.h"
#include "QVLib/Thread.h"
#include "config/config_data.h"
#include "config/msg_center.h"

namespace qv::config {

class CConfigManager final : public IConfigManager, public CMsgCenter, public IConfigDataObserver {
 public:
  // Loads the cache from `folder` (ending in '/') and attaches to "ConfigOb"
  // with priority 0; Connect is the creator's next step.
  explicit CConfigManager(const std::string& folder);
  // Disconnects, then detaches from "ConfigOb".
  ~CConfigManager() override;

  bool GetStringDef(const char* section, const char* key, std::string& out, const std::string& def) override;
  bool GetString(const char* section, const char* key, std::string& out) override;
  bool SetString(const char* section, const char* key, const std::string& value, bool notify) override;
  bool GetIntDef(const char* section, const char* key, int& out, int def) override;
  bool GetInt(const char* section, const char* key, int& out) override;
  bool SetInt(const char* section, const char* key, int value) override;
  bool GetUIntDef(const char* section, const char* key, unsigned int& out, unsigned int def) override;
  bool GetUInt(const char* section, const char* key, unsigned int& out) override;
  bool SetUInt(const char* section, const char* key, unsigned int value) override;
  bool GetDoubleDef(const char* section, const char* key, double& out, double def) override;
  bool GetDouble(const char* section, const char* key, double& out) override;
  bool SetDouble(const char* section, const char* key, double value) override;
  bool GetBoolDef(const char* section, const char* key, bool& out, bool def) override;
  bool GetBool(const char* section, const char* key, bool& out) override;
  bool SetBool(const char* section, const char* key, bool value) override;

  bool GetDefaultStringDef(const char* section, const char* key, std::string& out, const std::string& def) override;
  bool GetDefaultString(const char* section, const char* key, std::string& out) override;
  bool GetDefaultIntDef(const char* section, const char* key, int& out, int def) override;
  bool GetDefaultInt(const char* section, const char* key, int& out) override;
  bool GetDefaultUIntDef(const char* section, const char* key, unsigned int& out, unsigned int def) override;
  bool GetDefaultUInt(const char* section, const char* key, unsigned int& out) override;
  bool GetDefaultDoubleDef(const char* section, const char* key, double& out, double def) override;
  bool GetDefaultDouble(const char* section, const char* key, double& out) override;
  bool GetDefaultBoolDef(const char* section, const char* key, bool& out, bool def) override;
  bool GetDefaultBool(const char* section, const char* key, bool& out) override;

  bool NotifyChange(const char* section, const char* key) override;
  bool NotifySignal(int ignored) override;

  bool SaveDspParam(const _tagDSPPARAM& param) override;
  bool GetDspParam(_tagDSPPARAM& param) override;
  bool BroadcastReload(const _tagDSPPARAM& param) override;
  bool BroadcastDspValue(const _tagDSPPARAM& param, int value) override;

  // "ConfigOb" callbacks (UI thread): refresh one key from the files, or
  // reload the whole cache.
  void OnConfigChanged(const std::string& section, const std::string& key) override;
  void OnConfigReload() override;

  // The default plug-in folder: "plugin/" in the program directory.
  static std::string DefaultDspFolder();

 private:
  struct Entry {
    std::string section, key, text;
  };
  // The cached text of (section, key); false when absent or empty.
  bool Lookup(const char* section, const char* key, std::string* text) const;
  // Writes the entries to "customized.ini" in one atomic replace, then
  // caches them; false, with file and cache untouched, when the write fails
  // or is refused. The caller holds the setter lock.
  bool Persist(const std::vector<Entry>& entries);
  // A setter: under the setter lock, nothing happens when `unchanged()` says
  // the value is in place; otherwise the text is persisted. Announces the
  // change when `notify` and something was written.
  template <typename Unchanged>
  bool Set(const char* section, const char* key, std::string text, bool notify, Unchanged unchanged);
  void Load();

  QVLib::Thread::CBaseCrititalSection cache_lock_;
  QVLib::Thread::CBaseCrititalSection setter_lock_;
  std::map<std::string, std::string> cache_;
  CConfigData defaults_;    // config.ini
  CConfigData customized_;  // customized.ini
};

}  // namespace qv::config
