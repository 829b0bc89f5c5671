// QVLib::StringUtility: trimming, case, search, split and format helpers for
// the narrow ANSI text of the system (GB18030/GBK) and for wide strings.
//
// Thread contract: any thread; no state. Ownership: results are new strings
// owned by the caller; the functions taking an output reference write only
// into it.
//
// Narrow functions work on bytes and know about double-byte characters where
// it matters: the case functions never touch a double-byte character, so a
// trail byte that happens to equal an ASCII letter stays as it is.
#pragma once

#include <string>
#include <vector>

#include "qv/export.h"

namespace QVLib::StringUtility {

// Whitespace here is tab, space, carriage return and line feed. A string made
// only of whitespace trims to "". Trim is TrimEnd then TrimStart.
QV_EXPORT std::string Trim(const std::string& text);
QV_EXPORT std::string TrimStart(const std::string& text);
QV_EXPORT std::string TrimEnd(const std::string& text);
QV_EXPORT std::wstring TrimW(const std::wstring& text);
QV_EXPORT std::wstring TrimStartW(const std::wstring& text);
QV_EXPORT std::wstring TrimEndW(const std::wstring& text);

// Double-byte characters are copied unchanged; of the other bytes only A-Z
// (Str2Lower) or a-z (Str2Upper) change.
QV_EXPORT std::string Str2Upper(const std::string& text);
QV_EXPORT std::string Str2Lower(const std::string& text);

// True when the first occurrence of `prefix` is at position 0 (so always for "").
QV_EXPORT bool StartWith(const std::string& text, const std::string& prefix);
// True when `suffix` ends `text`; false when it is longer; true for "".
QV_EXPORT bool EndWith(const std::string& text, const std::string& suffix);

// Every occurrence of `from`, left to right, resuming after the inserted `to`
// (a `to` containing `from` does not loop). An empty `from` changes nothing.
QV_EXPORT std::string Replace(const std::string& text, const std::string& from, const std::string& to);

// Clears `out`, then splits at any one of the `delimiters` characters,
// dropping empty pieces. Always 1.
QV_EXPORT int Tokenize(const std::string& text, const std::string& delimiters, std::vector<std::string>& out);
// Splits at each occurrence of the whole `separator`, dropping empty pieces,
// and appends to `out` without clearing it. An empty separator does not split.
// Always 1.
QV_EXPORT int TokenizeEx(const std::string& text, const std::string& separator, std::vector<std::string>& out);

// printf-style formatting into a string of the exact size; "" for a null
// format or a formatting error.
QV_EXPORT std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The ten characters refused in names: \ / " * < > : ? & |
QV_EXPORT bool IsValidPath(const std::string& name);
QV_EXPORT void EraseInvalidChar(std::string& name);

// A byte pair is one double-byte character when the first byte is in
// 0x80-0xFE and the second in 0x40-0xFE.
QV_EXPORT bool IsUnicodeChar(unsigned char first, unsigned char second);

}  // namespace QVLib::StringUtility
