// Registry store: the per-user stand-in for the Windows registry.
//
// Layout: one folder per hive ("HKEY_CURRENT_USER", ...) under the store root;
// a key is a folder, each value a file of its own (4-byte little-endian type,
// then the data). Key and value names are case-insensitive (ASCII letters are
// folded, double-byte characters kept whole) and escaped so that any name is
// a safe file name.
//
// Every value write is atomic (temporary file + rename), and values never
// share a file, so two processes writing different values of one key both
// keep their value; writers of the same value leave one whole value.
//
// Key paths use "\" between keys, as on Windows; empty parts are ignored and
// the empty path names the hive itself.
//
// Thread contract: any thread, any process. Results are Windows error codes
// so the registry wrappers can hand them on unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qv/export.h"

namespace qv::platform {

enum RegistryResult : int {
  kRegOk = 0,
  kRegNotFound = 2,         // key or value does not exist
  kRegAccessDenied = 5,     // key has sub-keys, or the hive itself
  kRegInvalidName = 87,     // unknown hive, or a name too long to store
  kRegIoError = 1009,       // the store could not be read or written
};

enum RegistryType : uint32_t {
  kRegNone = 0,
  kRegString = 1,
  kRegExpandString = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiString = 7,
  kRegQword = 11,
};

struct RegistryValue {
  uint32_t type = kRegNone;
  std::string data;
};

class QV_EXPORT RegistryStore {
 public:
  // root: the folder that holds the hive folders.
  explicit RegistryStore(std::string root);

  // The user's store: "Registry/" under the product data root (common
  // application data + "qelvanday/QVRili/"). Found afresh on every call;
  // empty when there is no such folder (no home directory).
  static std::string DefaultRoot();

  // Creates the key and every missing parent; opening an existing key is
  // success too.
  int CreateKey(std::string_view hive, std::string_view key) const;
  bool KeyExists(std::string_view hive, std::string_view key) const;
  // kRegNotFound when the key or the value is missing.
  int QueryValue(std::string_view hive, std::string_view key, std::string_view name, RegistryValue* out) const;
  // The key must exist (kRegNotFound otherwise).
  int SetValue(std::string_view hive, std::string_view key, std::string_view name, const RegistryValue& value) const;
  int DeleteValue(std::string_view hive, std::string_view key, std::string_view name) const;
  // Deletes a key without sub-keys (kRegAccessDenied when it has any).
  int DeleteKey(std::string_view hive, std::string_view key) const;
  // Deletes a key with its values and sub-keys, deepest first.
  int DeleteTree(std::string_view hive, std::string_view key) const;

 private:
  // Folder of a key, or empty when a name cannot be stored.
  std::string KeyDir(std::string_view hive, std::string_view key, bool* is_hive) const;

  std::string root_;
};

}  // namespace qv::platform
