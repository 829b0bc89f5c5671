/*
 * Converts text among the narrow system charset, wide strings whose wchar_t elements each hold one
 * UTF-16 unit, and UTF-8. The narrow charset is GB18030 when the platform layer can convert it and
 * GBK otherwise, and most conversions go through qv::platform calls that fill a UTF-16 or byte
 * string. UnicodeToUTF8 and UTF8ToUnicode are self-contained codecs that work per 16-bit unit.
 * Pointer forms treat length -1 as "up to the NUL", buffer forms follow the size-query convention
 * of the system calls they stand for, and the last three functions chain these conversions with
 * URL coding.
 */
#include "QVLib/Charset.h"

#include <atomic>
#include <cstring>
#include <cwchar>

#include "QVLib/UrlEncode.h"
#include "platform/charset.h"

namespace QVLib::Charset {
namespace {

using qv::platform::Charset;

// Uses the value cached by GetACPOfGB18030, so the platform check runs only on first use.
Charset NarrowCharset() { return GetACPOfGB18030() == 54936 ? Charset::kGB18030 : Charset::kGBK; }

// wchar_t is 32 bits here; a wide string holds UTF-16 units. A value above
// 0xFFFF can only come from a 32-bit literal and stands for its pair.
std::u16string ToUtf16(const wchar_t* text, size_t n) {
  std::u16string units;
  // Sized at one unit per input element and grown by one for each value that needs a pair.
  // Example: 0x20000 minus 0x10000 is 0x10000, which gives 0xD840 and 0xDC00.
  units.resize(n);
  size_t j = 0;
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<uint32_t>(text[i]);
    if (c <= 0xFFFF) {
      units[j++] = static_cast<char16_t>(c);
    } else if (c <= 0x10FFFF) {
      units.resize(units.size() + 1);
      c -= 0x10000;
      units[j++] = static_cast<char16_t>(0xD800 + (c >> 10));
      units[j++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      // Values beyond 0x10FFFF become U+FFFD.
      units[j++] = 0xFFFD;
    }
  }
  units.resize(j);
  return units;
}

// Widens each 16-bit unit into one wchar_t, so a pair stays two elements.
std::wstring ToWide(const std::u16string& units) { return std::wstring(units.begin(), units.end()); }

std::wstring Decode(Charset from, const char* text, size_t n) {
  std::u16string units;
  // Empty input and a failed platform call both give an empty result; ConvertInto tells them apart
  // by the input length.
  if (n == 0 || !qv::platform::DecodeToUtf16(from, std::string_view(text, n), units)) return {};
  return ToWide(units);
}

std::string Encode(Charset to, const wchar_t* text, size_t n) {
  std::string out;
  if (n == 0 || !qv::platform::EncodeFromUtf16(to, ToUtf16(text, n), out)) return {};
  return out;
}

std::string Transcode(Charset from, Charset to, const char* text, size_t n) {
  std::string out;
  if (n == 0 || !qv::platform::Transcode(from, to, std::string_view(text, n), out)) return {};
  return out;
}

// Length of a pointer-and-length argument; -1 means up to the NUL, anything
// else below 0 is refused (returned as -1).
long long LengthOf(const char* text, int length) {
  if (text == nullptr || length < -1) return -1;
  return length == -1 ? static_cast<long long>(std::strlen(text)) : length;
}
long long LengthOf(const wchar_t* text, int length) {
  if (text == nullptr || length < -1) return -1;
  return length == -1 ? static_cast<long long>(std::wcslen(text)) : length;
}

// Shared body of the buffer forms. `convert` makes the whole result of the
// counted source; with length -1 the NUL is part of the source, as it is for
// the system calls these stand for.
template <class Src, class Dst, class Convert>
int ConvertInto(const Src* source, int source_length, Dst* destination, int capacity, Convert convert) {
  // Lengths of 0 and below -1 give 0 before any conversion is tried.
  if (source == nullptr || (source_length <= 0 && source_length != -1)) return 0;
  const long long n = LengthOf(source, source_length);
  auto result = convert(source, static_cast<size_t>(n));
  // Decode and Encode report failure only as empty output, so empty output from non-empty input
  // means failure.
  if (result.empty() && n > 0) return 0;  // the conversion failed
  // With -1 the NUL counts: "a年" asks for 3 wide characters, which are 'a', one for the
  // double-byte character, and 0.
  if (source_length == -1) result.push_back(0);
  if (result.size() > 0x7FFFFFFF) return 0;
  const int needed = static_cast<int>(result.size());
  if (destination == nullptr) return needed;
  if (capacity <= 0) return 0;
  // The whole buffer is zeroed before the size check, so a buffer that is too small comes back all
  // zeros and nothing is written past capacity.
  std::memset(destination, 0, static_cast<size_t>(capacity) * sizeof(Dst));
  if (needed > capacity) return 0;
  std::memcpy(destination, result.data(), result.size() * sizeof(Dst));
  return needed;
}

}  // namespace

unsigned int GetACPOfGB18030() {
  // Two threads may both compute it on first use; they find the same value.
  static std::atomic<unsigned int> cached{0};
  // 0 means not yet computed, since both possible results are non-zero.
  unsigned int cp = cached.load(std::memory_order_relaxed);
  if (cp == 0) {
    // NarrowCharset picks GB18030 only when this returns 54936.
    cp = qv::platform::IsCharsetAvailable(Charset::kGB18030) ? 54936 : 936;
    cached.store(cp, std::memory_order_relaxed);
  }
  return cp;
}

std::wstring String2WString(const std::string& text) { return Decode(NarrowCharset(), text.data(), text.size()); }
std::string WString2String(const std::wstring& text) { return Encode(NarrowCharset(), text.data(), text.size()); }

std::wstring MultiByteToWideCharOfGB18030(const std::string& text) {
  return Decode(NarrowCharset(), text.data(), text.size());
}

std::wstring MultiByteToWideCharOfGB18030(const char* text, int length) {
  long long n = LengthOf(text, length);
  // LengthOf returns -1 for refused arguments, so both a refused argument and zero length give
  // empty text here.
  return n <= 0 ? std::wstring() : Decode(NarrowCharset(), text, static_cast<size_t>(n));
}

int MultiByteToWideCharOfGB18030(const char* source, int source_length, wchar_t* destination, int capacity) {
  return ConvertInto(source, source_length, destination, capacity,
                     [](const char* s, size_t n) { return Decode(NarrowCharset(), s, n); });
}

int MultiByteToWideCharOfGB18030(const char* source, wchar_t* destination, int capacity) {
  return MultiByteToWideCharOfGB18030(source, -1, destination, capacity);
}

std::string WideCharToMultiByteOfGB18030(const std::wstring& text) {
  return Encode(NarrowCharset(), text.data(), text.size());
}

std::string WideCharToMultiByteOfGB18030(const wchar_t* text, int length) {
  long long n = LengthOf(text, length);
  return n <= 0 ? std::string() : Encode(NarrowCharset(), text, static_cast<size_t>(n));
}

int WideCharToMultiByteOfGB18030(const wchar_t* source, int source_length, char* destination, int capacity) {
  return ConvertInto(source, source_length, destination, capacity,
                     [](const wchar_t* s, size_t n) { return Encode(NarrowCharset(), s, n); });
}

int WideCharToMultiByteOfGB18030(const wchar_t* source, char* destination, int capacity) {
  return WideCharToMultiByteOfGB18030(source, -1, destination, capacity);
}

// Encodes each 16-bit unit on its own in 1 to 3 bytes, so a pair becomes two 3-byte sequences:
// 0xD83D gives ED A0 BD.
std::string UnicodeToUTF8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size() * 3);
  auto put = [&out](uint32_t u) {
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  };
  for (wchar_t w : text) {
    auto c = static_cast<uint32_t>(w);
    if (c <= 0xFFFF) {
      put(c);
    } else if (c <= 0x10FFFF) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(0xFFFD);
    }
  }
  return out;
}

// Starts each unit from a lead byte's low bits and shifts in six bits per following continuation
// byte, without counting them. skip, which starts set, drops continuations at the start and after
// a four-byte lead. Example: E5 B9 B4 gives 0x05, then (0x05 << 6) | 0x39 = 0x179, then (0x179 <<
// 6) | 0x34 = 0x5E74.
std::wstring UTF8ToUnicode(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  bool skip = true;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(b);
      skip = false;
    } else if (b >= 0xC0 && b <= 0xDF) {
      if (i + 1 == n) break;
      out.push_back(b & 0x1F);
      skip = false;
    } else if (b >= 0xE0 && b <= 0xEF) {
      skip = true;
      // With exactly one byte after a three-byte lead, decoding stops and both bytes are dropped;
      // with no byte after it, the lead alone becomes a unit.
      if (n - i - 1 == 1) break;
      out.push_back(b & 0x0F);
      skip = false;
    } else if (b >= 0xF0) {
      // A four-byte lead adds nothing and sets skip, so its continuations are dropped too.
      skip = true;
    } else if (!skip) {
      // The flag is clear only after a unit was appended, so there is a last one.
      out.back() = static_cast<wchar_t>(((static_cast<uint32_t>(out.back()) << 6) | (b & 0x3F)) & 0xFFFF);
    }
  }
  return out;
}

// Transcodes between the narrow charset and UTF-8 in one platform call, without UnicodeToUTF8 or
// UTF8ToUnicode.
std::string GB18030ToUTF8(const std::string& text) {
  return Transcode(NarrowCharset(), Charset::kUtf8, text.data(), text.size());
}

std::string GB18030ToUTF8(const char* text, int length) {
  long long n = LengthOf(text, length);
  return n <= 0 ? std::string() : Transcode(NarrowCharset(), Charset::kUtf8, text, static_cast<size_t>(n));
}

std::string UTF8ToGB18030(const std::string& text) {
  return Transcode(Charset::kUtf8, NarrowCharset(), text.data(), text.size());
}

std::string UTF8ToGB18030(const char* text, int length) {
  long long n = LengthOf(text, length);
  return n <= 0 ? std::string() : Transcode(Charset::kUtf8, NarrowCharset(), text, static_cast<size_t>(n));
}

std::string GB18030ToUTF8AndEncode(const std::string& text) {
  std::string out;
  // The text is made UTF-8 first, then percent-encoded as a query component.
  UrlEncode::EncodeQuery(GB18030ToUTF8(text), out);
  return out;
}

std::string UTF8ToGB18030AndDecode(const std::string& text) {
  std::string decoded;
  // Percent-decoding comes first, so the escaped bytes are UTF-8 when they are converted.
  UrlEncode::Decode(text, decoded);
  return UTF8ToGB18030(decoded);
}

std::string UTF8ToANSI(const std::string& text) {
  std::string decoded;
  UrlEncode::Decode(text, decoded);
  // Goes through UTF8ToUnicode rather than the platform converter, so four-byte UTF-8 sequences
  // are dropped instead of replaced.
  return WString2String(UTF8ToUnicode(decoded));
}

}  // namespace QVLib::Charset
