// INI "profile" files: reading and writing single keys with the rules of the
// Windows profile functions, plus an atomic whole-file write.
//
// Thread contract: any thread, any process. Reads take no lock (a write
// replaces the file in one rename, so a reader sees the old or the new file,
// never a torn one). Writes of one file are serialised across threads and
// processes by a named mutex derived from the file's absolute path, so no
// update is lost; a write that cannot take that mutex (no usable runtime
// folder) fails rather than run unserialised.
//
// Rules:
//  - sections and keys compare case-insensitively (ASCII letters only; the
//    second byte of a double-byte GBK character is never folded);
//  - "[name]" opens a section (name trimmed); "key=value" lines belong to the
//    last section opened; key and value are trimmed of blanks and tabs and a
//    value enclosed in a pair of the same quotes ('"' or '\'') loses them;
//    lines starting with ';' are comments; lines before the first section
//    belong to no section; the first matching section and key win;
//  - lines end in LF or CR LF when read; a file written here ends every line
//    in CR LF and keeps every line it did not change;
//  - a UTF-8 byte-order mark at the start of the file is skipped when reading
//    and kept when writing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/export.h"

namespace qv::platform {

// --- On text (no file access); the file functions below are built on these.

// The value of `key` in `section`; nullopt when the key is absent.
QV_EXPORT std::optional<std::string> ProfileLookup(std::string_view text, std::string_view section,
                                                   std::string_view key);
// Section names in file order (each once, first spelling).
QV_EXPORT std::vector<std::string> ProfileSections(std::string_view text);
// Key names of the first matching section, in file order.
QV_EXPORT std::vector<std::string> ProfileKeys(std::string_view text, std::string_view section);
// The text after setting `key` to `value` (value null: the key is removed;
// key null: the whole section is removed). Nullopt when the change cannot be
// written safely: an empty section name, a section name holding ']', a key
// holding '=', or any name or value holding CR or LF (which would turn
// into other lines of the file).
QV_EXPORT std::optional<std::string> ProfileEdit(std::string_view text, std::string_view section,
                                                 const char* key, const char* value);

// --- On files.

// As GetPrivateProfileString: copies into `out` (capacity `size`, NUL
// included) and returns the number of bytes copied without the NUL. A null
// `section` lists all section names and a null `key` all keys of the section,
// each NUL-terminated with one more NUL at the end (the count then excludes
// the final NUL; a list that does not fit is cut and returns size - 2). A
// missing key (or file) yields `default_value` (null = "") with trailing
// blanks removed. A value that does not fit is cut and returns size - 1.
QV_EXPORT size_t ReadProfileString(const std::string& path, const char* section, const char* key,
                                   const char* default_value, char* out, size_t size);

// The value, or nullopt when the file, section or key is absent.
QV_EXPORT std::optional<std::string> ReadProfileValue(const std::string& path, std::string_view section,
                                                      std::string_view key);

// As WritePrivateProfileString: creates the file, section and key as needed;
// a null `value` removes the key, a null `key` removes the section. False
// when the file cannot be read or replaced, the write lock cannot be had, or
// ProfileEdit refuses.
QV_EXPORT bool WriteProfileString(const std::string& path, const char* section, const char* key,
                                  const char* value);

// Several WriteProfileString changes applied in order and written in one
// atomic replace under the same lock: other readers see all of them or none.
// False (and the file untouched) when any change is refused.
struct ProfileChange {
  const char* section;
  const char* key;
  const char* value;
};
QV_EXPORT bool WriteProfileStrings(const std::string& path, const std::vector<ProfileChange>& changes);

}  // namespace qv::platform
