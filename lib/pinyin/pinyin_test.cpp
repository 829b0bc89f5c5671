/*
 * Tests the pinyin functions against the shipped dictionary: every 16-bit code is checked for
 * plain readings, then single-character copies, whole strings, first letters with their offsets,
 * truncation at small buffer sizes, and the two substring finders. The helpers pre-fill output
 * buffers with '#' and offset arrays with -7, so any byte the functions leave untouched, or any
 * slot they write too far, shows up in the results.
 */
#include "QVLib/Pinyin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace QVLib::utility;

namespace {

// Packs the two bytes with the first byte low, the same order the library uses to index its table.
unsigned short Code(const char* gbk) {
  return static_cast<unsigned short>(static_cast<unsigned char>(gbk[0]) | static_cast<unsigned char>(gbk[1]) << 8);
}

// For size <= 0 the whole one-byte buffer is returned, so an untouched '#' shows that nothing was
// written.
std::string Pinyin(const char* text, int size = 256) {
  std::vector<char> out(static_cast<size_t>(std::max(size, 1)), '#');
  ChStringToPinyin(out.data(), text, size);
  return size > 0 ? out.data() : std::string(out.begin(), out.end());
}

struct Letters {
  std::string text;
  std::vector<int> offsets;
};

Letters FirstLetters(const char* text, int size = 64) {
  std::vector<char> out(static_cast<size_t>(size) + 1, '#');
  std::vector<int> offsets(static_cast<size_t>(size) + 1, -7);
  GetFirstLetter(out.data(), text, offsets.data(), size);
  Letters l{out.data(), {}};
  for (size_t i = 0; i <= l.text.size(); ++i) l.offsets.push_back(offsets[i]);
  // With n letters the function may write offsets[0..n], the last being the 0 terminator; slot n+1
  // must still hold -7.
  EXPECT_EQ(offsets[l.text.size() + 1], -7) << "slot after the terminator written";
  return l;
}

// Every code of the 16-bit space: the shipped dictionary gives a reading of
// letters a-z to every Chinese character of GBK and nothing else.
TEST(Pinyin, ShippedDictionaryCoversGbkWithPlainReadings) {
  int found = 0;
  for (unsigned code = 0; code < 65536; ++code) {
    unsigned short c = static_cast<unsigned short>(code);
    char out[8];
    int len = ChToPinyin(c, out, sizeof out);
    if (len < 0) continue;
    ++found;
    ASSERT_GE(len, 1) << code;
    ASSERT_LE(len, 6) << code;
    ASSERT_EQ(std::strlen(out), static_cast<size_t>(len));
    for (int i = 0; i < len; ++i) ASSERT_TRUE(out[i] >= 'a' && out[i] <= 'z') << code;
    // The low byte is the character's first byte, so every code with a reading must have a lead
    // byte of 0x81 or above.
    ASSERT_GE(code & 0xFF, 0x81u) << "lead byte in the low half";
  }
  EXPECT_GT(found, 20800);
  struct Case {
    const char* ch;
    const char* reading;
  } cases[] = {{"张", "zhang"}, {"三", "san"}, {"绿", "lv"}, {"女", "nv"}, {"中", "zhong"}, {"爱", "ai"}};
  for (const auto& c : cases) {
    unsigned short code = Code(c.ch);
    char out[8];
    EXPECT_EQ(ChToPinyin(code, out, sizeof out), static_cast<int>(std::strlen(c.reading)));
    EXPECT_STREQ(out, c.reading);
  }
}

// Size 1 leaves room only for the NUL, so 0 is returned with an empty string; any size of 6 or
// more fits all five letters.
TEST(Pinyin, ChToPinyinCopiesWhatFitsAndReturnsItsLength) {
  struct Case {
    int size;
    int result;
    const char* out;
  } cases[] = {{-1, -1, "####"}, {0, -1, "####"}, {1, 0, ""}, {3, 2, "zh"}, {6, 5, "zhang"}, {8, 5, "zhang"}};
  for (const auto& c : cases) {
    unsigned short code = Code("张");
    char out[9] = "########";
    EXPECT_EQ(ChToPinyin(code, out, c.size), c.result) << c.size;
    EXPECT_EQ(std::string(out).substr(0, std::strlen(c.out)), c.out) << c.size;
    if (c.result < 0) {
      EXPECT_STREQ(out, "########");
    }
  }
  unsigned short space = Code("　");  // full-width space: no reading
  char out[8] = "x";
  EXPECT_EQ(ChToPinyin(space, out, sizeof out), -1);
  EXPECT_STREQ(out, "x");
  // A plain ASCII code has an empty slot, so it fails too.
  unsigned short ascii = 'a';
  EXPECT_EQ(ChToPinyin(ascii, out, sizeof out), -1);
  EXPECT_EQ(ChToPinyin(space, nullptr, 8), -1);
}

// Offset lists end with 0; for 中华人民 the readings zhong, hua, ren and min start at 0, 5, 8 and 11.
TEST(Pinyin, StringsGiveReadingsAndFirstLetters) {
  struct Case {
    const char* text;
    const char* pinyin;
    const char* letters;
    std::vector<int> offsets;
  } cases[] = {
      {"张三", "zhangsan", "zs", {0, 5, 0}},
      {"Zhang San 12", "", "", {0}},
      {"", "", "", {0}},
      {"a张 b三c", "zhangsan", "zs", {0, 5, 0}},
      {"张　三", "zhangsan", "zs", {0, 5, 0}},        // a character without reading gives nothing
      {"中华人民", "zhonghuarenmin", "zhrm", {0, 5, 8, 11, 0}},
      {"张\xD5", "zhang", "z", {0, 0}},                // a lead byte ends the text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pinyin(c.text), c.pinyin) << c.text;
    Letters l = FirstLetters(c.text);
    EXPECT_EQ(l.text, c.letters) << c.text;
    EXPECT_EQ(l.offsets, c.offsets) << c.text;
  }
}

// For 张三爱 the pinyin needs 6, 9 and 11 bytes for one, two and three readings, so size 5 writes
// nothing and size 9 stops before ai. First letters need only the letter count plus one, so size 3
// holds two letters and size 4 or more holds all three.
TEST(Pinyin, OutputStopsAtTheFirstReadingThatDoesNotFit) {
  struct Case {
    int size;
    const char* pinyin;
    const char* letters;
  } cases[] = {{1, "", ""}, {5, "", "zsa"}, {6, "zhang", "zsa"}, {8, "zhang", "zsa"}, {9, "zhangsan", "zsa"},
               {12, "zhangsanai", "zsa"}, {2, "", "z"}, {3, "", "zs"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Pinyin("张三爱", c.size), c.pinyin) << c.size;
    EXPECT_EQ(FirstLetters("张三爱", c.size).text, c.letters) << c.size;
  }
  // At size 2 one letter fits, so the offsets are its 0 and the terminating 0.
  EXPECT_EQ(FirstLetters("张三爱", 2).offsets, (std::vector<int>{0, 0}));
  // Nothing is written without room for the NUL, and nothing is read from null.
  char out[4] = "abc";
  int offsets[4] = {9, 9, 9, 9};
  EXPECT_EQ(ChStringToPinyin(out, "张", 0), out);
  EXPECT_EQ(ChStringToPinyin(out, "张", -5), out);
  EXPECT_EQ(GetFirstLetter(out, "张", offsets, 0), out);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(offsets[0], 9);
  EXPECT_STREQ(ChStringToPinyin(out, nullptr, 4), "");
  EXPECT_EQ(ChStringToPinyin(nullptr, "张", 4), nullptr);
}

// FindPinyin differs only by refusing a first match at index 1, as in xAB and x[ab. The needle is
// never folded, so AB is not found in xab.
TEST(Pinyin, FindFoldsTheHaystackOnly) {
  struct Case {
    const char* hay;
    const char* needle;
    int string_result;
    int pinyin_result;
    bool end;
  } cases[] = {
      {"xAB", "ab", 1, -1, true},  {"ABx", "ab", 0, 0, false},    {"ab", "ab", 0, 0, true},
      {"xab", "AB", -1, -1, false}, {"abc", "", -1, -1, false},    {"", "a", -1, -1, false},
      {"xxab", "ab", 2, 2, true},   {"a", "ab", -1, -1, false},   {"zhangsan", "san", 5, 5, true},
      {"x[ab", "[a", 1, -1, false},
  };
  for (const auto& c : cases) {
    bool end = false;
    EXPECT_EQ(FindString(c.hay, c.needle, end), c.string_result) << c.hay << " " << c.needle;
    EXPECT_EQ(end, c.end) << c.hay << " " << c.needle;
    bool pinyin_end = false;
    EXPECT_EQ(FindPinyin(c.hay, c.needle, pinyin_end), c.pinyin_result) << c.hay << " " << c.needle;
    EXPECT_EQ(pinyin_end, c.end && c.pinyin_result >= 0) << c.hay << " " << c.needle;
  }
  bool end = true;  // never cleared
  EXPECT_EQ(FindString("ABx", "ab", end), 0);
  EXPECT_TRUE(end);
  EXPECT_EQ(FindString(nullptr, "a", end), -1);
}

}  // namespace
