// IConfigManager: the configuration manager of libQVConfig.so, reached
// through the exported AfxGetConfigManager() (and released by
// AfxReleaseConfigManager()).
//
// Binary contract: the order of the operations below is the virtual-slot
// order shared by separately built libraries; never reorder, insert or
// remove. There is no virtual destructor: the manager is destroyed only by
// AfxReleaseConfigManager.
//
// Thread contract: getters and setters from any thread (the cache is locked
// inside). Section and key are NUL-terminated texts compared
// case-insensitively; values keep their case. Results are ok flags. The
// "Def" getters store the default in `out` whenever the plain getter fails
// and return the plain getter's result; plain getters leave `out` untouched
// when they fail. A cached value that is empty counts as absent.
// The manager owns its cache; callers own every argument.
#pragma once

#include <string>

#include "qv/export.h"

struct _tagDSPPARAM;  // the 6168-byte audio-effect plug-in record

class IConfigManager {
 public:
  // Cached settings ("customized.ini" over "config.ini").
  virtual bool GetStringDef(const char* section, const char* key, std::string& out, const std::string& def) = 0;
  virtual bool GetString(const char* section, const char* key, std::string& out) = 0;
  // Broadcasts the change to every process only when `notify` is true.
  virtual bool SetString(const char* section, const char* key, const std::string& value, bool notify) = 0;
  virtual bool GetIntDef(const char* section, const char* key, int& out, int def) = 0;
  virtual bool GetInt(const char* section, const char* key, int& out) = 0;
  virtual bool SetInt(const char* section, const char* key, int value) = 0;
  virtual bool GetUIntDef(const char* section, const char* key, unsigned int& out, unsigned int def) = 0;
  virtual bool GetUInt(const char* section, const char* key, unsigned int& out) = 0;
  virtual bool SetUInt(const char* section, const char* key, unsigned int value) = 0;
  virtual bool GetDoubleDef(const char* section, const char* key, double& out, double def) = 0;
  virtual bool GetDouble(const char* section, const char* key, double& out) = 0;
  virtual bool SetDouble(const char* section, const char* key, double value) = 0;
  virtual bool GetBoolDef(const char* section, const char* key, bool& out, bool def) = 0;
  virtual bool GetBool(const char* section, const char* key, bool& out) = 0;
  virtual bool SetBool(const char* section, const char* key, bool value) = 0;

  // Shipped defaults, read directly from "config.ini" (bypassing the cache).
  virtual bool GetDefaultStringDef(const char* section, const char* key, std::string& out, const std::string& def) = 0;
  virtual bool GetDefaultString(const char* section, const char* key, std::string& out) = 0;
  virtual bool GetDefaultIntDef(const char* section, const char* key, int& out, int def) = 0;
  virtual bool GetDefaultInt(const char* section, const char* key, int& out) = 0;
  virtual bool GetDefaultUIntDef(const char* section, const char* key, unsigned int& out, unsigned int def) = 0;
  virtual bool GetDefaultUInt(const char* section, const char* key, unsigned int& out) = 0;
  virtual bool GetDefaultDoubleDef(const char* section, const char* key, double& out, double def) = 0;
  virtual bool GetDefaultDouble(const char* section, const char* key, double& out) = 0;
  virtual bool GetDefaultBoolDef(const char* section, const char* key, bool& out, bool def) = 0;
  virtual bool GetDefaultBool(const char* section, const char* key, bool& out) = 0;

  // Announcements to every process of the product.
  virtual bool NotifyChange(const char* section, const char* key) = 0;
  virtual bool NotifySignal(int ignored) = 0;

  // Audio-effect plug-in settings.
  virtual bool SaveDspParam(const _tagDSPPARAM& param) = 0;
  virtual bool GetDspParam(_tagDSPPARAM& param) = 0;
  virtual bool BroadcastReload(const _tagDSPPARAM& param) = 0;
  virtual bool BroadcastDspValue(const _tagDSPPARAM& param, int value) = 0;

 protected:
  ~IConfigManager() = default;
};

// The process's manager, created (cache loaded, attached to "ConfigOb",
// joined to the call hub) on the first call; any thread, but the first call
// and the release belong on the UI thread.
QV_EXTERN_C IConfigManager* AfxGetConfigManager();
// Leaves the call hub, detaches from "ConfigOb" and destroys the manager;
// pointers handed out before are invalid afterwards, and the next
// AfxGetConfigManager creates a new one. UI thread.
QV_EXTERN_C void AfxReleaseConfigManager();

// Signatures of the two exports, for loading libQVConfig.so at run time.
using AfxGetConfigManagerFn = IConfigManager* (*)();
using AfxReleaseConfigManagerFn = void (*)();
