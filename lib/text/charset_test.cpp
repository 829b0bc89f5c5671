#include "QVLib/Charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace QVLib::Charset;
using std::string_literals::operator""s;

TEST(Charset, NarrowLiteralsAreGB18030Bytes) {
  // The sources are UTF-8; the build turns narrow literals into the system's
  // ANSI text, which every file and log line of the system is written in.
  EXPECT_EQ(std::string("年"), "\xC4\xEA");
  EXPECT_EQ(GetACPOfGB18030(), 54936u);
}

TEST(Charset, Gb18030ToUtf16AndUtf8) {
  const std::string gb = "a年\x95\x32\x82\x36";  // 𠀀 is outside the BMP
  const std::wstring wide = {L'a', 0x5E74, 0xD840, 0xDC00};
  EXPECT_EQ(String2WString(gb), wide);
  EXPECT_EQ(MultiByteToWideCharOfGB18030(gb), wide);
  EXPECT_EQ(MultiByteToWideCharOfGB18030(gb.c_str(), 3), (std::wstring{L'a', 0x5E74}));
  EXPECT_EQ(WString2String(wide), gb);
  EXPECT_EQ(WideCharToMultiByteOfGB18030(wide), gb);
  EXPECT_EQ(WideCharToMultiByteOfGB18030(L"a年\U00020000"), gb);  // a 32-bit literal counts as its pair
  EXPECT_EQ(WideCharToMultiByteOfGB18030(wide.c_str(), 2), "a年");

  EXPECT_EQ(GB18030ToUTF8(gb), "a\xE5\xB9\xB4\xF0\xA0\x80\x80");
  EXPECT_EQ(GB18030ToUTF8(gb.c_str(), -1), GB18030ToUTF8(gb));
  EXPECT_EQ(UTF8ToGB18030("a\xE5\xB9\xB4\xF0\xA0\x80\x80"), gb);
  EXPECT_EQ(UTF8ToGB18030("\xE5\xB9\xB4x", 3), "年");

  // Bad input is kept as one U+FFFD per bad sequence, never dropped whole.
  EXPECT_EQ(GB18030ToUTF8("年\xC4"), "\xE5\xB9\xB4\xEF\xBF\xBD");
  EXPECT_EQ(UTF8ToGB18030("a\xE5\xB9"), "a\x84\x31\xA4\x37");
  EXPECT_EQ(String2WString("\x80z"), (std::wstring{0xFFFD, L'z'}));
  EXPECT_EQ(GB18030ToUTF8("a\0b"s), "a\0b"s);

  for (int length : {0, -2}) {
    EXPECT_EQ(GB18030ToUTF8("abc", length), "") << length;
    EXPECT_EQ(MultiByteToWideCharOfGB18030("abc", length), L"") << length;
  }
  EXPECT_EQ(GB18030ToUTF8(nullptr, -1), "");
  EXPECT_EQ(UTF8ToGB18030(nullptr, 5), "");
  EXPECT_EQ(WideCharToMultiByteOfGB18030(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(String2WString(""), L"");
  EXPECT_EQ(WString2String(L""), "");
}

TEST(Charset, BufferForms) {
  wchar_t wide[8];
  // Length -1 converts and counts the terminator, so the size it asks for
  // holds a terminated string.
  EXPECT_EQ(MultiByteToWideCharOfGB18030("a年", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideCharOfGB18030("a年", -1, wide, 3), 3);
  EXPECT_EQ(std::wstring(wide), (std::wstring{L'a', 0x5E74}));
  EXPECT_EQ(MultiByteToWideCharOfGB18030("a年", wide, 8), 3);

  // An explicit length converts just that; the rest of the buffer is zeroed.
  std::fill(std::begin(wide), std::end(wide), L'#');
  EXPECT_EQ(MultiByteToWideCharOfGB18030("a年z", 3, wide, 8), 2);
  EXPECT_EQ(wide[1], 0x5E74);
  EXPECT_EQ(wide[2], 0);
  EXPECT_EQ(wide[7], 0);

  struct Refused {
    const char* source;
    int length;
    int capacity;
  } refused[] = {{nullptr, -1, 8}, {"abc", 0, 8}, {"abc", -2, 8}, {"abc", 3, 2}, {"abc", -1, 3}, {"abc", 3, 0}};
  for (const auto& r : refused) {
    wchar_t buffer[9];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    EXPECT_EQ(MultiByteToWideCharOfGB18030(r.source, r.length, buffer, r.capacity), 0) << r.length << " " << r.capacity;
    EXPECT_EQ(buffer[r.capacity], L'#') << "wrote past the capacity";
  }

  char narrow[8];
  EXPECT_EQ(WideCharToMultiByteOfGB18030(L"a年", -1, nullptr, 0), 4);
  EXPECT_EQ(WideCharToMultiByteOfGB18030(L"a年", narrow, 4), 4);
  EXPECT_EQ(std::string(narrow), "a年");
  EXPECT_EQ(WideCharToMultiByteOfGB18030(L"a年", 2, narrow, 3), 3);
  EXPECT_EQ(WideCharToMultiByteOfGB18030(L"a年", 2, narrow, 2), 0);
  EXPECT_EQ(WideCharToMultiByteOfGB18030(nullptr, narrow, 8), 0);
}

TEST(Charset, OwnUtf8Decoder) {
  struct Case {
    std::string in;
    std::wstring want;
  } cases[] = {
      {"", L""},
      {"A\xE5\xB9\xB4\xC3\xA9", {L'A', 0x5E74, 0xE9}},
      {"\xF0\x9F\x98\x80" "A", L"A"},                  // four-byte sequences are dropped
      {"x\xF0\x9F\x98\x80\x80", L"x"},                 // with every continuation after them
      {"A\xC3", L"A"},                                 // two-byte lead as the last byte
      {"A\xE5\xB9", L"A"},                             // three-byte lead with one byte after: stop
      {"A\xE5\xB9" "BC", {L'A', 0x179, L'B', L'C'}},   // two bytes after: starts a unit
      {"A\xE5", {L'A', 0x05}},                         // three-byte lead as the last byte
      {"\x80\xBF" "A", L"A"},                          // continuation with the flag set
      {"A\x80", {0x1040}},                             // continuation after ASCII shifts it
      {"\xE5\xB9\xB4\x80", {0x9D00}},                  // a fourth continuation wraps at 16 bits
      {"a\0b"s, {L'a', 0, L'b'}},
  };
  for (const auto& c : cases) EXPECT_EQ(UTF8ToUnicode(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(Charset, OwnUtf8Encoder) {
  struct Case {
    std::wstring in;
    std::string want;
  } cases[] = {
      {L"", ""},
      {{L'A', 0x7F, 0x80, 0x7FF, 0x800, 0x5E74, 0xFFFF},
       "A\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xE5\xB9\xB4\xEF\xBF\xBF"},
      {{0xD83D, 0xDE00}, "\xED\xA0\xBD\xED\xB8\x80"},  // halves one by one
      {L"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},     // a 32-bit literal as its pair
      {{L'a', 0, L'b'}, "a\0b"s},
  };
  for (const auto& c : cases) EXPECT_EQ(UnicodeToUTF8(c.in), c.want) << testing::PrintToString(c.want);
}

TEST(Charset, UrlCombinations) {
  EXPECT_EQ(GB18030ToUTF8AndEncode("年 a/b"), "%E5%B9%B4%20a%2Fb");
  EXPECT_EQ(UTF8ToGB18030AndDecode("%E5%B9%B4+a%2Fb"), "年 a/b");
  EXPECT_EQ(UTF8ToANSI("%E5%B9%B4+%F0%9F%98%80a"), "年 a");
  EXPECT_EQ(UTF8ToANSI(""), "");
}

}  // namespace
