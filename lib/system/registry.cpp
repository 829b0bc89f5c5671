/*
 * Maps the five predefined HKEY roots to hive names and turns each read, write and delete into a
 * call on a RegistryStore opened at the default root. Values travel as a type tag plus raw bytes:
 * DWORDs as four little-endian bytes, and strings as their text, with any trailing NULs dropped on
 * read. The bool forms fold store codes into success or failure, while DeleteSubKey and
 * DeleteValue pass the store's code through, or 6 for an unknown root. Each char* overload turns a
 * null pointer into an empty string and defers to the std::string form.
 */
#include "QVLib/Registry.h"

#include <cstring>

#include "platform/registry_store.h"

namespace QVLib::REG {
namespace {

using qv::platform::RegistryStore;
using qv::platform::RegistryValue;

// Returned in place of a store code when the HKEY is none of the five roots.
constexpr long kErrorInvalidHandle = 6;

// Yields nullptr for any other handle, and every caller in this file checks for that before
// opening the store.
const char* HiveName(HKEY key) {
  switch (key) {
    case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS: return "HKEY_USERS";
    case HKEY_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
  }
  return nullptr;
}

// The store is found afresh on each call, so a test or host that points the
// data root elsewhere is followed at once.
RegistryStore Store() { return RegistryStore(RegistryStore::DefaultRoot()); }

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

int Query(HKEY key, const std::string& sub_key, const std::string& value, RegistryValue* out) {
  const char* hive = HiveName(key);
  if (!hive) return kErrorInvalidHandle;
  return Store().QueryValue(hive, sub_key, value, out);
}

bool Write(HKEY key, const std::string& sub_key, const std::string& value, const RegistryValue& data) {
  const char* hive = HiveName(key);
  if (!hive) return false;
  RegistryStore store = Store();
  int rc = store.SetValue(hive, sub_key, value, data);
  // A missing key makes SetValue report not-found, so the key path is created and the write is
  // tried once more; this lets a write under Software\A\B succeed when neither A nor B exists.
  if (rc == qv::platform::kRegNotFound && store.CreateKey(hive, sub_key) == qv::platform::kRegOk)
    rc = store.SetValue(hive, sub_key, value, data);
  return rc == qv::platform::kRegOk;
}

// The text of a string value: its bytes up to the trailing NULs a writer
// may have stored with it.
std::string StringData(const RegistryValue& v) {
  std::string s = v.data;
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

}  // namespace

bool ReadDWORD(HKEY key, const std::string& sub_key, const std::string& value, uint32_t& out) {
  out = 0;
  RegistryValue v;
  // Fails on more than four bytes; shorter data is zero-extended, so an empty value reads as 0
  // with success.
  if (Query(key, sub_key, value, &v) != qv::platform::kRegOk || v.data.size() > 4) return false;
  // Little-endian: stored bytes EF BE AD DE give 0xDEADBEEF.
  for (size_t i = 0; i < v.data.size(); ++i) out |= static_cast<uint32_t>(static_cast<unsigned char>(v.data[i])) << (8 * i);
  return true;
}

bool ReadDWORD(HKEY key, const char* sub_key, const char* value, uint32_t& out) {
  return ReadDWORD(key, Text(sub_key), Text(value), out);
}

bool ReadString(HKEY key, const std::string& sub_key, const std::string& value, std::string& out) {
  out.clear();
  RegistryValue v;
  if (Query(key, sub_key, value, &v) != qv::platform::kRegOk) return false;
  std::string text = StringData(v);
  // An empty string, including one made only of NULs, counts as a failed read, and out is left
  // cleared.
  if (text.empty()) return false;
  out = std::move(text);
  return true;
}

bool ReadString(HKEY key, const char* sub_key, const char* value, char* out, uint32_t length) {
  if (!out || length == 0) return false;
  // Every failure past the pointer check leaves an empty C string in out.
  out[0] = '\0';
  std::string text;
  // The text and its NUL must both fit, so seven characters need a length of at least 8.
  if (!ReadString(key, Text(sub_key), Text(value), text) || text.size() + 1 > length) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

bool WriteDWORD(HKEY key, const std::string& sub_key, const std::string& value, uint32_t data) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(data >> (8 * i));
  return Write(key, sub_key, value, {qv::platform::kRegDword, bytes});
}

bool WriteDWORD(HKEY key, const char* sub_key, const char* value, uint32_t data) {
  return WriteDWORD(key, Text(sub_key), Text(value), data);
}

bool WriteString(HKEY key, const std::string& sub_key, const std::string& value, const std::string& data) {
  return Write(key, sub_key, value, {qv::platform::kRegString, data});
}

bool WriteString(HKEY key, const char* sub_key, const char* value, const char* data) {
  return WriteString(key, Text(sub_key), Text(value), Text(data));
}

bool CreateKey(HKEY key, const std::string& sub_key) {
  const char* hive = HiveName(key);
  return hive && Store().CreateKey(hive, sub_key) == qv::platform::kRegOk;
}

bool CreateKey(HKEY key, const char* sub_key) { return CreateKey(key, Text(sub_key)); }

bool DeleteKey(HKEY key, const std::string& sub_key, const std::string& value) {
  const char* hive = HiveName(key);
  if (!hive) return false;
  int rc;
  if (!value.empty()) {
    rc = Store().DeleteValue(hive, sub_key, value);
  } else {
    // An empty or all-backslash sub-key would name the hive itself, so the tree delete is refused.
    if (sub_key.find_first_not_of('\\') == std::string::npos) return false;
    rc = Store().DeleteTree(hive, sub_key);
  }
  // A target that is already gone counts as deleted, so repeated calls succeed.
  return rc == qv::platform::kRegOk || rc == qv::platform::kRegNotFound;
}

bool DeleteKey(HKEY key, const char* sub_key, const char* value) { return DeleteKey(key, Text(sub_key), Text(value)); }

long DeleteSubKey(HKEY key, const std::string& sub_key, const std::string& child) {
  const char* hive = HiveName(key);
  if (!hive) return kErrorInvalidHandle;
  RegistryStore store = Store();
  // The parent is checked first, so a missing parent gives not-found before the child path is
  // built.
  if (!store.KeyExists(hive, sub_key)) return qv::platform::kRegNotFound;
  return store.DeleteKey(hive, sub_key + "\\" + child);
}

long DeleteSubKey(HKEY key, const char* sub_key, const char* child) {
  return DeleteSubKey(key, Text(sub_key), Text(child));
}

long DeleteValue(HKEY key, const std::string& sub_key, const std::string& value) {
  const char* hive = HiveName(key);
  if (!hive) return kErrorInvalidHandle;
  RegistryStore store = Store();
  if (!store.KeyExists(hive, sub_key)) return qv::platform::kRegNotFound;
  return store.DeleteValue(hive, sub_key, value);
}

long DeleteValue(HKEY key, const char* sub_key, const char* value) { return DeleteValue(key, Text(sub_key), Text(value)); }

}  // namespace QVLib::REG
