// CMD5: a 16-byte MD5 digest (RFC 1321) with its text and number forms.
//
// Thread contract: any thread; a CMD5 is a plain value with no shared state.
// The digest is held as four unsigned 32-bit words; its bytes are those
// words as they lie in memory (that is the byte order ToString prints).
#pragma once

#include <cstddef>
#include <string>

#include "qv/export.h"

class QV_EXPORT CMD5 {
 public:
  CMD5();  // all 16 bytes 0
  CMD5(unsigned int w0, unsigned int w1, unsigned int w2, unsigned int w3);
  explicit CMD5(const char* text);  // as FromString

  // Reads 32 hexadecimal digits, two per byte, high digit first. Only 0-9 and
  // lower-case a-f are digits; a pair stops at its first non-digit, keeping
  // what it read, and bytes past the end of the text are 0. An empty (or
  // null) text zeroes the digest and returns false; otherwise true.
  bool FromString(const char* text);

  // Makes this the digest of `length` bytes at `data`.
  void GenerateMD5(const void* data, size_t length);

  // 32 lower-case hexadecimal digits, byte by byte.
  std::string ToString() const;

  // Splits ToString into four groups of eight digits, reads each as a signed
  // 32-bit hexadecimal number (a group of 80000000 or more saturates to
  // 7FFFFFFF) and returns group1 ^ group2 and group3 ^ group4.
  void ToInt(int& out1, int& out2) const;

  bool operator==(const CMD5& other) const;
  bool operator!=(const CMD5& other) const { return !(*this == other); }
  // Word-wise XOR of the two digests.
  CMD5 operator+(const CMD5& other) const;

 private:
  unsigned int m_data[4];
};
