// QVLib::Charset: conversions between the narrow ANSI text of the system
// (GB18030, GBK-compatible), UTF-8 and UTF-16.
//
// Thread contract: any thread; every function is re-entrant. The only state is
// the cached code-page choice of GetACPOfGB18030.
//
// Wide strings hold UTF-16 code units, one unit per wchar_t, as on the system
// this code was first written for: a character outside the Basic Multilingual
// Plane is a surrogate pair of two elements. L"..." literals of BMP characters
// therefore work unchanged.
//
// Results: empty input gives empty output; nothing throws or logs. Bytes that
// cannot be decoded and characters the target cannot hold become U+FFFD
// (GB18030 84 31 A4 37, UTF-8 EF BF BD; "?" in GBK), so the rest of a text is
// kept. UTF8ToUnicode and UnicodeToUTF8 are the library's own coders with
// the exact rules written at each.
//
// Ownership: string results are owned by the caller; buffer forms write only
// into the caller's buffer, never past the capacity given.
#pragma once

#include <string>

#include "qv/export.h"

namespace QVLib::Charset {

// 54936 when GB18030 is installed, otherwise 936 (GBK). Chosen on first use
// and cached for the process.
QV_EXPORT unsigned int GetACPOfGB18030();

// The system ANSI code page (here the GB18030 choice above) to UTF-16 and back.
QV_EXPORT std::wstring String2WString(const std::string& text);
QV_EXPORT std::string WString2String(const std::wstring& text);

// GB18030 choice to UTF-16.
//  - string in, string out;
//  - pointer and length (-1: up to the NUL; a null pointer gives "");
//  - buffer form (source, source length, destination, capacity in wchar_t):
//    returns 0 for a null source or a length of 0 or below other than -1;
//    with a null destination returns the length the result needs; otherwise
//    zeroes the destination, converts into it and returns the units written,
//    or 0 when the capacity is too small. With length -1 the terminating NUL
//    is converted and counted too, so a buffer of the returned size holds a
//    terminated string;
//  - (source, destination, capacity): the whole NUL-terminated source, as the
//    buffer form with length -1.
QV_EXPORT std::wstring MultiByteToWideCharOfGB18030(const std::string& text);
QV_EXPORT std::wstring MultiByteToWideCharOfGB18030(const char* text, int length = -1);
QV_EXPORT int MultiByteToWideCharOfGB18030(const char* source, int source_length, wchar_t* destination,
                                           int capacity);
QV_EXPORT int MultiByteToWideCharOfGB18030(const char* source, wchar_t* destination, int capacity);

// UTF-16 to the GB18030 choice; the same four forms (capacity in bytes).
QV_EXPORT std::string WideCharToMultiByteOfGB18030(const std::wstring& text);
QV_EXPORT std::string WideCharToMultiByteOfGB18030(const wchar_t* text, int length = -1);
QV_EXPORT int WideCharToMultiByteOfGB18030(const wchar_t* source, int source_length, char* destination,
                                           int capacity);
QV_EXPORT int WideCharToMultiByteOfGB18030(const wchar_t* source, char* destination, int capacity);

// Own UTF-8 encoder, one UTF-16 unit at a time: below 0x80 one byte, below
// 0x800 two bytes, otherwise three; surrogate halves are encoded one by one
// (three bytes each). A wchar_t above 0xFFFF, which a UTF-16 string cannot
// hold, is written as the surrogate pair that stands for it; one above
// 0x10FFFF as U+FFFD.
QV_EXPORT std::string UnicodeToUTF8(const std::wstring& text);

// Own UTF-8 decoder. Exact rules, byte by byte, with a skip flag that starts set:
//  - a byte below 0x80 is a unit and clears the flag;
//  - 0xC0-0xDF starts a unit with its low 5 bits and clears the flag; as the
//    last byte it ends decoding and is dropped;
//  - 0xE0-0xEF sets the flag; when exactly one byte follows, decoding stops
//    there; otherwise it starts a unit with its low 4 bits and clears the flag;
//  - 0xF0-0xFF sets the flag: four-byte sequences are dropped with their
//    continuation bytes;
//  - 0x80-0xBF with the flag clear shifts the last unit left by 6 (16-bit
//    wrap) and adds its low 6 bits; with the flag set it is ignored.
// Every byte of the string counts, embedded NULs included.
QV_EXPORT std::wstring UTF8ToUnicode(const std::string& text);

// GB18030 choice to UTF-8 and back (pointer forms: -1 means up to the NUL).
QV_EXPORT std::string GB18030ToUTF8(const std::string& text);
QV_EXPORT std::string GB18030ToUTF8(const char* text, int length);
QV_EXPORT std::string UTF8ToGB18030(const std::string& text);
QV_EXPORT std::string UTF8ToGB18030(const char* text, int length);

// GB18030ToUTF8, then UrlEncode::EncodeQuery.
QV_EXPORT std::string GB18030ToUTF8AndEncode(const std::string& text);
// UrlEncode::Decode, then UTF8ToGB18030.
QV_EXPORT std::string UTF8ToGB18030AndDecode(const std::string& text);
// UrlEncode::Decode, then UTF8ToUnicode, then WString2String.
QV_EXPORT std::string UTF8ToANSI(const std::string& text);

}  // namespace QVLib::Charset
