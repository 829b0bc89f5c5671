// QVLib::utility pinyin lookup: the Mandarin reading of GBK Chinese
// characters from the dictionary "hanzi_pinyin.dict" in the program
// directory, the pinyin and first-letter strings of a text, and the two
// case-folding searches that match typed letters against them.
//
// Thread contract: any thread. The dictionary is read once per process, on
// the first lookup, under a lock; a failed read (missing or unreadable file,
// a file over kMaxPinyinDictBytes, a path over 259 characters) leaves it
// unread so a later lookup tries again. Once read it is never reloaded.
// Ownership: every buffer belongs to the caller; nothing is retained.
//
// Dictionary lines: one GBK character (two bytes), one blank or tab, the
// reading in letters a-z; whatever follows the letters is ignored up to the
// line feed, bytes below 0x80 outside an entry are skipped, a character on
// several lines keeps the last reading. Readings are kept to at most
// kMaxPinyinLetters letters; a line without letters stores nothing.
#pragma once

#include <cstddef>

#include "qv/export.h"

namespace QVLib::utility {

inline constexpr int kMaxPinyinLetters = 7;  // a reading always fits 8 bytes
inline constexpr size_t kMaxPinyinDictBytes = size_t{4} << 20;

// `ch` is the two GBK bytes as a little-endian value (first byte in the low
// half). Copies the reading, cut to size - 1 letters, and a NUL into `out`
// and returns the number of letters copied; -1 (and `out` untouched) when the
// character has no reading, the dictionary cannot be read, `out` is null or
// `size` is 0 or below.
QV_EXPORT int ChToPinyin(unsigned short& ch, char* out, int size);

// The readings of the Chinese characters of `text`, one after the other,
// into `out` (always NUL-terminated when size > 0). Bytes below 0x80 and
// characters without a reading produce nothing; the walk stops at the first
// reading that does not fit, and at a lead byte that ends the text. Returns
// `out`; with size 0 or below nothing is written.
QV_EXPORT char* ChStringToPinyin(char* out, const char* text, int size);

// The first letter of each reading of `text` into `out` (written from its
// start), and into `offsets` where each syllable begins in the
// concatenated readings (0, then the previous offset plus the previous
// reading's length), followed by one 0 as terminator. `offsets` needs one
// slot per letter plus one: `size` slots always suffice. Returns `out`.
QV_EXPORT char* GetFirstLetter(char* out, const char* text, int* offsets, int size);

// Start index of the first occurrence of `needle` in `haystack`, comparing
// haystack letters A-Z as lower case and every other byte exactly (the
// needle is not folded); -1 when there is none or the needle is empty. When
// the match ends at the end of the haystack `at_end` becomes true (it is
// never set to false).
QV_EXPORT int FindString(const char* haystack, const char* needle, bool& at_end);
// The same, except that a first match at index 1 gives -1.
QV_EXPORT int FindPinyin(const char* haystack, const char* needle, bool& at_end);

}  // namespace QVLib::utility
