/*
 * Keeps a cache of section/key texts, built from config.ini and then customized.ini, that typed
 * getters read and parse. Typed setters write customized.ini and then the cache, and bus callbacks
 * refresh one key or the whole cache. All typed getters go through Lookup, while the Default
 * getters skip the cache and read config.ini directly. Every setter runs through Set, which
 * compares, persists and caches under the setter lock, then announces after releasing it. The
 * setter lock is taken before the cache lock in Load, Set and OnConfigChanged, and Lookup takes
 * only the cache lock.
 */
#include "config/config_manager.h"

#include <utility>

#include "config/announcement.h"
#include "config/config_text.h"

using QVLib::Thread::CAutoCrititalSection;

namespace qv::config {

// The paths are built by plain concatenation, so folder must end in a separator: "/conf/" gives
// "/conf/config.ini".
CConfigManager::CConfigManager(const std::string& folder)
    : defaults_(folder + "config.ini"), customized_(folder + "customized.ini") {
  // Load runs before the attach, so the cache is full before any callback can refresh it. Without
  // a message manager the manager still works but receives no notifications.
  Load();
  if (IMessageManager* bus = AfxGetMessageManager()) {
    bus->AttachMessage(kConfigMessage, static_cast<IConfigDataObserver*>(this), 0);
  }
}

CConfigManager::~CConfigManager() {
  // The detach passes the same IConfigDataObserver cast as the attach, because with several bases
  // that pointer can differ from this.
  Disconnect();
  if (IMessageManager* bus = AfxGetMessageManager()) {
    bus->DetachMessage(kConfigMessage, static_cast<IConfigDataObserver*>(this));
  }
}

void CConfigManager::Load() {
  // Taking the setter lock keeps a setter from persisting between the file reads and the swap,
  // which would drop its newer value from the cache.
  CAutoCrititalSection setter(&setter_lock_);
  std::map<std::string, std::string> cache;
  // config.ini is merged first and customized.ini second, so a key in both gets the customized
  // text. A file that cannot be read is skipped, so with neither file present the cache ends
  // empty.
  for (const CConfigData* file : {&defaults_, &customized_}) {
    if (std::optional<std::string> text = file->ReadText()) MergeIni(*text, &cache);
  }
  // The merge is built without the cache lock and then swapped in, so readers wait only for the
  // swap and never see a half-built map.
  CAutoCrititalSection guard(&cache_lock_);
  cache_.swap(cache);
}

bool CConfigManager::Lookup(const char* section, const char* key, std::string* text) const {
  if (section == nullptr || key == nullptr) return false;
  const std::string cache_key = CacheKey(section, key);
  CAutoCrititalSection guard(&cache_lock_);
  auto it = cache_.find(cache_key);
  // An empty text counts as absent, so a line like "ab=" or a key refreshed away reads as missing,
  // and *text keeps what it held.
  if (it == cache_.end() || it->second.empty()) return false;
  *text = it->second;
  return true;
}

bool CConfigManager::Persist(const std::vector<Entry>& entries) {
  std::vector<platform::ProfileChange> changes;
  changes.reserve(entries.size());
  // The changes hold c_str pointers into entries, which stay alive until Write returns.
  for (const Entry& e : entries) changes.push_back({e.section.c_str(), e.key.c_str(), e.text.c_str()});
  // The file is written before the cache. If the write fails, the cache is never touched, so it
  // never holds a value the file lacks.
  if (!customized_.Write(changes)) return false;
  CAutoCrititalSection guard(&cache_lock_);
  // The key goes through CacheKey, as in Load, so a later Lookup with any spelling that CacheKey
  // maps the same way finds it.
  for (const Entry& e : entries) cache_[CacheKey(e.section, e.key)] = e.text;
  return true;
}

template <typename Unchanged>
bool CConfigManager::Set(const char* section, const char* key, std::string text, bool notify, Unchanged unchanged) {
  if (section == nullptr || key == nullptr) return false;
  {
    // Held across the comparison and Persist, so two setters of one key cannot interleave.
    // Whichever takes the lock last leaves the same value in the file and the cache.
    CAutoCrititalSection setter(&setter_lock_);
    // When the cached value already matches, this returns true without writing or announcing. So
    // customized.ini is not created for a value that config.ini already gives.
    if (unchanged()) return true;
    if (!Persist({Entry{section, key, std::move(text)}})) return false;
  }
  // The change is announced only after a successful write, and outside the setter lock.
  if (notify) NotifyChange(section, key);
  return true;
}

// --- Cached reads.

bool CConfigManager::GetStringDef(const char* section, const char* key, std::string& out, const std::string& def) {
  bool ok = GetString(section, key, out);
  // The default is written only when the lookup fails, and the return value still reports that
  // failure.
  if (!ok) out = def;
  return ok;
}

bool CConfigManager::GetString(const char* section, const char* key, std::string& out) {
  return Lookup(section, key, &out);
}

bool CConfigManager::GetIntDef(const char* section, const char* key, int& out, int def) {
  bool ok = GetInt(section, key, out);
  if (!ok) out = def;
  return ok;
}

bool CConfigManager::GetInt(const char* section, const char* key, int& out) {
  std::string text;
  if (!Lookup(section, key, &text)) return false;
  // Parsing of the cached text, as the tests show: "12abc" gives 12, and "4294967297" gives
  // INT_MAX.
  out = ParseInt(text);
  return true;
}

bool CConfigManager::GetUIntDef(const char* section, const char* key, unsigned int& out, unsigned int def) {
  bool ok = GetUInt(section, key, out);
  if (!ok) out = def;
  return ok;
}

bool CConfigManager::GetUInt(const char* section, const char* key, unsigned int& out) {
  std::string text;
  if (!Lookup(section, key, &text)) return false;
  // Negative text wraps: "-1" gives 4294967295.
  out = ParseUInt(text);
  return true;
}

bool CConfigManager::GetDoubleDef(const char* section, const char* key, double& out, double def) {
  bool ok = GetDouble(section, key, out);
  if (!ok) out = def;
  return ok;
}

bool CConfigManager::GetDouble(const char* section, const char* key, double& out) {
  std::string text;
  if (!Lookup(section, key, &text)) return false;
  out = ParseDouble(text);
  return true;
}

bool CConfigManager::GetBoolDef(const char* section, const char* key, bool& out, bool def) {
  bool ok = GetBool(section, key, out);
  if (!ok) out = def;
  return ok;
}

bool CConfigManager::GetBool(const char* section, const char* key, bool& out) {
  std::string text;
  if (!Lookup(section, key, &text)) return false;
  // The test is > 0, so "-1" reads as false here, while GetDefaultBool, which tests != 0, reads it
  // as true.
  out = ParseInt(text) > 0;
  return true;
}

// --- Writes.

bool CConfigManager::SetString(const char* section, const char* key, const std::string& value, bool notify) {
  return Set(section, key, value, notify, [&] {
    std::string current;
    // The comparison is on exact text, so changing "x" to "X" is written.
    return GetStringDef(section, key, current, "") && current == value;
  });
}

bool CConfigManager::SetInt(const char* section, const char* key, int value) {
  return Set(section, key, IntText(value), true, [&] {
    int current = 0;
    // The comparison is on the parsed number, not the text: a cached " 5" parses to 5, so
    // SetInt(5) writes nothing even though the text differs.
    return GetIntDef(section, key, current, 0) && current == value;
  });
}

bool CConfigManager::SetUInt(const char* section, const char* key, unsigned int value) {
  return Set(section, key, UIntText(value), true, [&] {
    unsigned int current = 0;
    return GetUIntDef(section, key, current, 0) && current == value;
  });
}

bool CConfigManager::SetDouble(const char* section, const char* key, double value) {
  // Per the tests, 1.5 becomes "1.500000" with a '.' even under a comma locale.
  return Set(section, key, DoubleText(value), true, [&] {
    double current = 0;
    // The comparison uses exact double equality after parsing the cached text.
    return GetDoubleDef(section, key, current, 0) && current == value;
  });
}

bool CConfigManager::SetBool(const char* section, const char* key, bool value) {
  return Set(section, key, BoolText(value), true, [&] {
    bool current = false;
    return GetBoolDef(section, key, current, false) && current == value;
  });
}

// --- Shipped defaults, straight from "config.ini".

bool CConfigManager::GetDefaultStringDef(const char* section, const char* key, std::string& out,
                                         const std::string& def) {
  bool ok = GetDefaultString(section, key, out);
  if (!ok) out = def;
  return ok;
}

bool CConfigManager::GetDefaultString(const char* section, const char* key, std::string& out) {
  // Bypasses the cache and customized.ini, and the profile reader trims, so "  spaced  " comes
  // back as "spaced".
  if (section == nullptr || key == nullptr) return false;
  return defaults_.ReadProfile(section, key, &out);
}

bool CConfigManager::GetDefaultIntDef(const char* section, const char* key, int& out, int def) {
  bool ok = GetDefaultInt(section, key, out);
  if (!ok) out = def;
  return ok;
}

bool CConfigManager::GetDefaultInt(const char* section, const char* key, int& out) {
  std::string text;
  if (!GetDefaultString(section, key, text)) return false;
  out = ParseInt(text);
  return true;
}

bool CConfigManager::GetDefaultUIntDef(const char* section, const char* key, unsigned int& out, unsigned int def) {
  bool ok = GetDefaultUInt(section, key, out);
  if (!ok) out = def;
  return ok;
}

bool CConfigManager::GetDefaultUInt(const char* section, const char* key, unsigned int& out) {
  std::string text;
  if (!GetDefaultString(section, key, text)) return false;
  out = ParseUInt(text);
  return true;
}

bool CConfigManager::GetDefaultDoubleDef(const char* section, const char* key, double& out, double def) {
  bool ok = GetDefaultDouble(section, key, out);
  if (!ok) out = def;
  return ok;
}

bool CConfigManager::GetDefaultDouble(const char* section, const char* key, double& out) {
  std::string text;
  if (!GetDefaultString(section, key, text)) return false;
  NumberRange range = NumberRange::kInRange;
  double value = ParseDouble(text, &range);
  // Out-of-range text fails here: "1e999" and "1e-999" return false and leave out unchanged, while
  // the cached GetDouble returns HUGE_VAL for "1e999".
  if (range != NumberRange::kInRange) return false;
  out = value;
  return true;
}

bool CConfigManager::GetDefaultBoolDef(const char* section, const char* key, bool& out, bool def) {
  bool ok = GetDefaultBool(section, key, out);
  if (!ok) out = def;
  return ok;
}

bool CConfigManager::GetDefaultBool(const char* section, const char* key, bool& out) {
  std::string text;
  if (!GetDefaultString(section, key, text)) return false;
  // The test is != 0, so "-1" reads as true, unlike the cached GetBool.
  out = ParseInt(text) != 0;
  return true;
}

// --- Announcements.

bool CConfigManager::NotifyChange(const char* section, const char* key) {
  // A null section or key is sent as an empty string, so a payload is always built.
  std::vector<uint8_t> payload = ChangePayload(section != nullptr ? section : "", key != nullptr ? key : "");
  Broadcast(static_cast<int>(payload.size()), payload.data());
  return true;
}

// The argument is unused, and this always returns true.
bool CConfigManager::NotifySignal(int) {
  std::vector<uint8_t> payload = SignalPayload();
  Broadcast(static_cast<int>(payload.size()), payload.data());
  return true;
}

bool CConfigManager::BroadcastReload(const _tagDSPPARAM& param) {
  std::vector<uint8_t> payload = RecordPayload(2, param);
  Broadcast(static_cast<int>(payload.size()), payload.data());
  return true;
}

bool CConfigManager::BroadcastDspValue(const _tagDSPPARAM& param, int value) {
  std::vector<uint8_t> payload = ValuePayload(param, value);
  Broadcast(static_cast<int>(payload.size()), payload.data());
  return true;
}

// --- "ConfigOb" callbacks.

void CConfigManager::OnConfigChanged(const std::string& section, const std::string& key) {
  // The same parser and precedence as a full load: "customized.ini" first.
  const std::string cache_key = CacheKey(section, key);
  // The setter lock keeps a concurrent setter from landing between the file reads and the cache
  // store.
  CAutoCrititalSection setter(&setter_lock_);
  std::optional<std::string> value;
  // Searched in the reverse of Load's order, customized.ini first, and the first file that yields
  // a value ends the search.
  for (const CConfigData* file : {&customized_, &defaults_}) {
    if (std::optional<std::string> text = file->ReadText()) value = LookupIni(*text, cache_key);
    if (value) break;
  }
  CAutoCrititalSection guard(&cache_lock_);
  // A key found in neither file is stored as an empty string, which Lookup treats as absent. So a
  // key removed from both files stops reading.
  cache_[cache_key] = value.value_or(std::string());
}

// Rebuilds the whole cache under the same locks as construction.
void CConfigManager::OnConfigReload() { Load(); }

}  // namespace qv::config
