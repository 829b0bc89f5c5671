// The audio-effect plug-in settings of CConfigManager.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "QVLib/Dir.h"
#include "QVLib/StringUtility.h"
#include "config/announcement.h"
#include "config/config_manager.h"
#include "config/config_text.h"

using QVLib::Thread::CAutoCrititalSection;

namespace qv::config {
namespace {

constexpr char kDspSection[] = "PemoPlayerDspParam";
constexpr char kPathKey[] = "DspPluginPath";
constexpr char kCountKey[] = "DspCount";

// NameKey(3) gives "Plugin03" and FlagKey(3) gives "Plugin03Enabled"; these are the per-plug-in
// keys of the section.
std::string NameKey(int i) {
  char key[32];
  std::snprintf(key, sizeof key, "Plugin%02d", i);
  return key;
}
std::string FlagKey(int i) { return NameKey(i) + "Enabled"; }

// A string field read without trusting its terminator.
std::string Field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Copies at most size-1 bytes and always writes a terminator, so size must be at least 1.
void CopyField(char* field, size_t size, const std::string& text) {
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return QVLib::StringUtility::Str2Lower(a) == QVLib::StringUtility::Str2Lower(b);
}

// A plug-in file name: "dsp_*.so" without regard to ASCII case.
bool IsPluginName(const std::string& name) {
  std::string lower = QVLib::StringUtility::Str2Lower(name);
  // Seven is the length of "dsp_" plus ".so", so "dsp_.so" itself passes as a plug-in name.
  return lower.size() >= 7 && lower.compare(0, 4, "dsp_") == 0 && lower.compare(lower.size() - 3, 3, ".so") == 0;
}

bool Readable(const std::string& path) {
  // A directory is refused even if it could be opened as a stream, so a listed folder never counts
  // as a plug-in.
  if (QVLib::Dir::IsDirectory(path)) return false;
  std::ifstream in(path, std::ios::binary);
  return in.is_open();
}

// Writes at slot count and advances it; each caller checks beforehand that count is below
// kDspMaxPlugins.
void AppendPlugin(_tagDSPPARAM* p, const std::string& name, bool enabled) {
  CopyField(p->names[p->count], kDspNameSize, name);
  p->enabled[p->count] = enabled ? 1 : 0;
  ++p->count;
}

}  // namespace

std::string CConfigManager::DefaultDspFolder() {
  return QVLib::Dir::ConfirmDirectory(QVLib::Dir::GetQVPath(QVLib::Dir::PATH_APP)) + "plugin/";
}

bool CConfigManager::SaveDspParam(const _tagDSPPARAM& param) {
  // The record comes from outside: bounded strings, count clamped, flags 0/1.
  _tagDSPPARAM record;
  // Zeroing first leaves unused names, flags and other bytes at zero in the copy that is
  // broadcast.
  std::memset(&record, 0, sizeof record);
  // Field reads at most kDspPathSize-1 bytes, so an unterminated path is cut instead of read past
  // its field.
  CopyField(record.path, kDspPathSize, Field(param.path, kDspPathSize - 1));
  record.count = std::clamp<int32_t>(param.count, 0, kDspMaxPlugins);
  for (int i = 0; i < record.count; ++i) {
    CopyField(record.names[i], kDspNameSize, Field(param.names[i], kDspNameSize - 1));
    record.enabled[i] = param.enabled[i] != 0 ? 1 : 0;
  }

  // Only entries whose stored value differs or is missing go into the batch, and only those are
  // notified later.
  std::vector<Entry> changed;
  {
    // The comparisons and the write happen under setter_lock_, so no other setter under that lock
    // can change a value between the check and the write.
    CAutoCrititalSection setter(&setter_lock_);
    std::string text;
    auto string_changed = [&](const std::string& key, const std::string& value) {
      if (!(GetString(kDspSection, key.c_str(), text) && text == value)) changed.push_back({kDspSection, key, value});
    };
    auto int_changed = [&](const std::string& key, int value, std::string value_text) {
      int current = 0;
      if (!(GetInt(kDspSection, key.c_str(), current) && current == value)) {
        changed.push_back({kDspSection, key, std::move(value_text)});
      }
    };
    auto bool_changed = [&](const std::string& key, bool value) {
      bool current = false;
      if (!(GetBool(kDspSection, key.c_str(), current) && current == value)) {
        changed.push_back({kDspSection, key, BoolText(value)});
      }
    };
    string_changed(kPathKey, record.path);
    int_changed(kCountKey, record.count, IntText(record.count));
    // No entry beyond the new count is added to the batch; GetDspParam reads names only up to
    // DspCount.
    for (int i = 0; i < record.count; ++i) {
      string_changed(NameKey(i), record.names[i]);
      bool_changed(FlagKey(i), record.enabled[i] != 0);
    }
    // One atomic replace: a process killed while saving leaves the old list
    // or the new one, never a count that disagrees with the names.
    if (!changed.empty() && !Persist(changed)) return false;
  }
  // Notifications and the broadcast run after the lock is released. When nothing changed, nothing
  // is notified, but the record is still broadcast.
  for (const Entry& e : changed) NotifyChange(e.section.c_str(), e.key.c_str());
  std::vector<uint8_t> payload = RecordPayload(4, record);
  Broadcast(static_cast<int>(payload.size()), payload.data());
  return true;
}

bool CConfigManager::GetDspParam(_tagDSPPARAM& param) {
  _tagDSPPARAM record;
  std::memset(&record, 0, sizeof record);

  // Load from configuration.
  std::string folder;
  // A stored folder shorter than 3 characters, or too long for the path field, counts as absent,
  // which selects the default folder below.
  if (GetString(kDspSection, kPathKey, folder) && folder.size() >= 3 && folder.size() < kDspPathSize) {
    CopyField(record.path, kDspPathSize, folder);
    int count = 0;
    GetIntDef(kDspSection, kCountKey, count, 0);
    // A negative count reads no names, and a count above kDspMaxPlugins stops at that limit.
    count = std::clamp(count, 0, kDspMaxPlugins);
    const std::string dir = QVLib::Dir::ConfirmDirectory(folder);
    for (int i = 0; i < count; ++i) {
      std::string name;
      GetString(kDspSection, NameKey(i).c_str(), name);
      // Empty, over-long and unreadable names are skipped without leaving a gap: later entries
      // move up and carry their own Enabled flag with them.
      if (name.empty() || name.size() >= kDspNameSize || !Readable(dir + name)) continue;
      bool enabled = false;
      GetBoolDef(kDspSection, FlagKey(i).c_str(), enabled, false);
      AppendPlugin(&record, name, enabled);
    }
  }

  // The path is empty only when no usable folder came from configuration; the record is reset and
  // the default folder is scanned instead.
  if (record.path[0] == '\0') {
    std::memset(&record, 0, sizeof record);
    CopyField(record.path, kDspPathSize, DefaultDspFolder());
  }

  // Complete the list from the folder, in name order (ASCII case folded).
  std::vector<std::string> files;
  QVLib::Dir::FindFiles(files, record.path, ".so");
  std::vector<std::string> names;
  for (const std::string& file : files) {
    std::string name;
    QVLib::Dir::GetShortFileName(file, name);
    if (IsPluginName(name)) names.push_back(name);
  }
  // Names are ordered by their lower-cased form; names that are equal after folding are ordered by
  // their raw bytes, so the order is deterministic.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string la = QVLib::StringUtility::Str2Lower(a), lb = QVLib::StringUtility::Str2Lower(b);
    return la != lb ? la < lb : a < b;
  });
  for (const std::string& name : names) {
    bool listed = false;
    // A file already listed under a different case is not added a second time.
    for (int i = 0; i < record.count && !listed; ++i) listed = SameIgnoringCase(record.names[i], name);
    // Scanned files are added disabled, and only while the record has room and the name fits its
    // field.
    if (!listed && name.size() < kDspNameSize && record.count < kDspMaxPlugins) AppendPlugin(&record, name, false);
  }

  param = record;
  return true;
}

}  // namespace qv::config
