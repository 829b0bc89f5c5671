// A stand-in configuration library for the log facade's tests: it answers
// IConfigManager reads from "fakeconfig.ini" in the program directory, read
// afresh on every call, so a test can change settings between LogInit calls.
#include <cstdlib>
#include <string>

#include "QVConfig/IConfigManager.h"
#include "QVLib/Dir.h"
#include "platform/profile.h"
#include "qv/export.h"

namespace {

// Serves every typed read from GetString, so integer, unsigned and bool settings all come from the
// same file lookup. All setters and double reads fail, the GetDefault* family hands back the
// caller's default with false, and the notify and broadcast calls report success without doing
// anything.
class FakeConfig final : public IConfigManager {
 public:
  // On a miss, out receives def and the call still returns false, so a caller can tell a file
  // value from a fallback.
  bool GetStringDef(const char* s, const char* k, std::string& out, const std::string& def) override {
    bool ok = GetString(s, k, out);
    if (!ok) out = def;
    return ok;
  }
  bool GetString(const char* s, const char* k, std::string& out) override {
    // The file is opened again on each call with no caching, so an edit made between two LogInit
    // calls is seen by the second.
    auto v = qv::platform::ReadProfileValue(QVLib::Dir::GetCurrentPath() + "fakeconfig.ini", s, k);
    // A key that is present but empty counts as missing, so `key=` falls back to the default
    // exactly as an absent key does.
    if (!v || v->empty()) return false;
    out = *v;
    return true;
  }
  bool SetString(const char*, const char*, const std::string&, bool) override { return false; }
  bool GetIntDef(const char* s, const char* k, int& out, int def) override {
    bool ok = GetInt(s, k, out);
    if (!ok) out = def;
    return ok;
  }
  bool GetInt(const char* s, const char* k, int& out) override {
    std::string v;
    if (!GetString(s, k, v)) return false;
    // Text that is not a number is not rejected: "abc" becomes 0 and the call still returns true.
    out = std::atoi(v.c_str());
    return true;
  }
  bool SetInt(const char*, const char*, int) override { return false; }
  bool GetUIntDef(const char* s, const char* k, unsigned int& out, unsigned int def) override {
    bool ok = GetUInt(s, k, out);
    if (!ok) out = def;
    return ok;
  }
  bool GetUInt(const char* s, const char* k, unsigned int& out) override {
    std::string v;
    if (!GetString(s, k, v)) return false;
    // Parsed in base 10 and then narrowed, so a value beyond unsigned int's range is reduced
    // modulo that range rather than refused.
    out = static_cast<unsigned int>(std::strtoull(v.c_str(), nullptr, 10));
    return true;
  }
  bool SetUInt(const char*, const char*, unsigned int) override { return false; }
  // Doubles are never read from the file, even when the key exists.
  bool GetDoubleDef(const char*, const char*, double& out, double def) override {
    out = def;
    return false;
  }
  bool GetDouble(const char*, const char*, double&) override { return false; }
  bool SetDouble(const char*, const char*, double) override { return false; }
  bool GetBoolDef(const char* s, const char* k, bool& out, bool def) override {
    bool ok = GetBool(s, k, out);
    if (!ok) out = def;
    return ok;
  }
  bool GetBool(const char* s, const char* k, bool& out) override {
    int v = 0;
    if (!GetInt(s, k, v)) return false;
    // Only a positive integer counts as true: "1" and "7" give true, while "0", "-1" and "yes"
    // (read as 0) give false.
    out = v > 0;
    return true;
  }
  bool SetBool(const char*, const char*, bool) override { return false; }
  bool GetDefaultStringDef(const char*, const char*, std::string& out, const std::string& def) override {
    out = def;
    return false;
  }
  bool GetDefaultString(const char*, const char*, std::string&) override { return false; }
  bool GetDefaultIntDef(const char*, const char*, int& out, int def) override {
    out = def;
    return false;
  }
  bool GetDefaultInt(const char*, const char*, int&) override { return false; }
  bool GetDefaultUIntDef(const char*, const char*, unsigned int& out, unsigned int def) override {
    out = def;
    return false;
  }
  bool GetDefaultUInt(const char*, const char*, unsigned int&) override { return false; }
  bool GetDefaultDoubleDef(const char*, const char*, double& out, double def) override {
    out = def;
    return false;
  }
  bool GetDefaultDouble(const char*, const char*, double&) override { return false; }
  bool GetDefaultBoolDef(const char*, const char*, bool& out, bool def) override {
    out = def;
    return false;
  }
  bool GetDefaultBool(const char*, const char*, bool&) override { return false; }
  bool NotifyChange(const char*, const char*) override { return true; }
  bool NotifySignal(int) override { return true; }
  bool SaveDspParam(const _tagDSPPARAM&) override { return false; }
  bool GetDspParam(_tagDSPPARAM&) override { return false; }
  bool BroadcastReload(const _tagDSPPARAM&) override { return true; }
  bool BroadcastDspValue(const _tagDSPPARAM&, int) override { return true; }
};

}  // namespace

// Exported with C linkage, it returns one function-local static instance that is built on the
// first call and shared by every caller.
QV_EXTERN_C IConfigManager* AfxGetConfigManager() {
  static FakeConfig config;
  return &config;
}
