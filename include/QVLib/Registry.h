// QVLib::REG: the registry functions of the library, over the per-user
// registry store (docs/platform.md: one folder per hive under the data root,
// a folder per key, an atomically written file per value).
//
// Thread contract: any thread, any process: writers of different values of
// one key never lose each other's value. Nothing throws or logs.
//
// Every function comes in a string-object form and a NUL-terminated-text
// form; a null text counts as empty. Sub-keys are paths of key names joined
// by "\"; the empty sub-key is the hive itself; the empty value name is the
// key's default value. Names are case-insensitive.
#pragma once

#include <cstdint>
#include <string>

#include "qv/export.h"

namespace QVLib::REG {

// The hives, with their Windows handle values. Other values are refused
// (error 6, invalid handle).
enum HKEY : uintptr_t {
  HKEY_CLASSES_ROOT = 0x80000000,
  HKEY_CURRENT_USER = 0x80000001,
  HKEY_LOCAL_MACHINE = 0x80000002,
  HKEY_USERS = 0x80000003,
  HKEY_CURRENT_CONFIG = 0x80000005,
};

// out = 0 first; true when the value exists and holds at most 4 bytes (read
// little-endian, as a DWORD).
QV_EXPORT bool ReadDWORD(HKEY key, const std::string& sub_key, const std::string& value, uint32_t& out);
QV_EXPORT bool ReadDWORD(HKEY key, const char* sub_key, const char* value, uint32_t& out);

// out = empty first; true when the value exists and is not empty (trailing
// NULs are not part of the text). The buffer form writes nothing but the
// leading NUL and fails when the text and its NUL do not fit in `length`.
QV_EXPORT bool ReadString(HKEY key, const std::string& sub_key, const std::string& value, std::string& out);
QV_EXPORT bool ReadString(HKEY key, const char* sub_key, const char* value, char* out, uint32_t length);

// Write a DWORD (type 4) or a string (type 1, the text's bytes without a
// terminating NUL), creating the sub-key when it does not exist.
QV_EXPORT bool WriteDWORD(HKEY key, const std::string& sub_key, const std::string& value, uint32_t data);
QV_EXPORT bool WriteDWORD(HKEY key, const char* sub_key, const char* value, uint32_t data);
QV_EXPORT bool WriteString(HKEY key, const std::string& sub_key, const std::string& value, const std::string& data);
QV_EXPORT bool WriteString(HKEY key, const char* sub_key, const char* value, const char* data);

// Creates the sub-key (with missing parents) or opens an existing one.
QV_EXPORT bool CreateKey(HKEY key, const std::string& sub_key);
QV_EXPORT bool CreateKey(HKEY key, const char* sub_key);

// With a value name: deletes that value; a missing key or value counts as
// success. With an empty value name: deletes the sub-key with all its
// sub-keys, deepest first; a missing sub-key counts as success. An empty
// sub-key is refused (false): the whole hive is never wiped by accident.
QV_EXPORT bool DeleteKey(HKEY key, const std::string& sub_key, const std::string& value);
QV_EXPORT bool DeleteKey(HKEY key, const char* sub_key, const char* value);

// Delete the key `child` below `sub_key` (it must have no sub-keys of its
// own: 5 otherwise; an empty child names `sub_key` itself), or one value of
// `sub_key`. The Windows error code: 0 on success, 2 when the sub-key, child
// or value does not exist.
QV_EXPORT long DeleteSubKey(HKEY key, const std::string& sub_key, const std::string& child);
QV_EXPORT long DeleteSubKey(HKEY key, const char* sub_key, const char* child);
QV_EXPORT long DeleteValue(HKEY key, const std::string& sub_key, const std::string& value);
QV_EXPORT long DeleteValue(HKEY key, const char* sub_key, const char* value);

}  // namespace QVLib::REG
