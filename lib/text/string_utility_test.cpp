/*
 * Table-driven tests of the string helpers and the helpers in Utility.h, with narrow literals that
 * hold double-byte characters. The hash table pins PXHash values that other components store, and
 * the size table pins where FileSizeToString switches from KB to MB.
 */
#include "QVLib/StringUtility.h"

#include <gtest/gtest.h>

#include "QVLib/Utility.h"

namespace {

using namespace QVLib::StringUtility;
using namespace QVLib::utility;

TEST(StringUtility, Trim) {
  struct Case {
    std::string in, both, start, end;
  } cases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"\t\r\n x y \n", "x y", "x y \n", "\t\r\n x y"},
      {"年\v", "年\v", "年\v", "年\v"},  // vertical tab is not whitespace here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Trim(c.in), c.both) << c.in;
    EXPECT_EQ(TrimStart(c.in), c.start) << c.in;
    EXPECT_EQ(TrimEnd(c.in), c.end) << c.in;
  }
  EXPECT_EQ(TrimW(L" \t年 \r\n"), L"年");
  EXPECT_EQ(TrimStartW(L"  a "), L"a ");
  EXPECT_EQ(TrimEndW(L"   "), L"");
}

TEST(StringUtility, CaseLeavesDoubleByteCharactersAlone) {
  // C4 61 and B0 41 are double-byte characters whose trail bytes are "a" and "A".
  EXPECT_EQ(Str2Upper("ab\xC4\x61q\xB0\x41z"), "AB\xC4\x61Q\xB0\x41Z");
  EXPECT_EQ(Str2Lower("AB\xC4\x61Q\xB0\x41Z"), "ab\xC4\x61q\xB0\x41z");
  EXPECT_EQ(Str2Upper("年Az中"), "年AZ中");
  EXPECT_EQ(Str2Lower("Section--KEY"), "section--key");
  EXPECT_EQ(Str2Upper("\xFF" "a"), "\xFF" "A");  // 0xFF cannot lead a pair
  EXPECT_EQ(Str2Upper("a\xC4"), "A\xC4");        // a lead byte at the end stands alone
  EXPECT_EQ(Str2Upper(""), "");
  EXPECT_TRUE(IsUnicodeChar(0x80, 0x40));
  EXPECT_TRUE(IsUnicodeChar(0xFE, 0xFE));
  EXPECT_FALSE(IsUnicodeChar(0x7F, 0x80));
  EXPECT_FALSE(IsUnicodeChar(0xFF, 0x80));
  EXPECT_FALSE(IsUnicodeChar(0x81, 0x3F));
  EXPECT_FALSE(IsUnicodeChar(0x81, 0xFF));
}

TEST(StringUtility, StartEndWith) {
  struct Case {
    std::string text, part;
    bool start, end;
  } cases[] = {
      {"abcabc", "abc", true, true}, {"abc", "", true, true},    {"", "", true, true},
      {"ab", "abc", false, false},   {"xabc", "abc", false, true}, {"abcx", "abc", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StartWith(c.text, c.part), c.start) << c.text << "/" << c.part;
    EXPECT_EQ(EndWith(c.text, c.part), c.end) << c.text << "/" << c.part;
  }
}

TEST(StringUtility, ReplaceAndTokenize) {
  EXPECT_EQ(Replace("aXbXc", "X", "--"), "a--b--c");
  EXPECT_EQ(Replace("aa", "a", "aa"), "aaaa");  // the inserted text is not searched again
  EXPECT_EQ(Replace("abc", "", "x"), "abc");
  EXPECT_EQ(Replace("", "a", "b"), "");

  std::vector<std::string> out = {"stale"};
  // Runs of "\\" and "/", as well as the leading and trailing ones, leave no empty tokens, and the
  // stale entry is cleared.
  EXPECT_EQ(Tokenize("\\a//b\\\\c\\", "\\/", out), 1);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "c"}));
  Tokenize("", ",", out);
  EXPECT_TRUE(out.empty());

  out = {"kept"};
  EXPECT_EQ(TokenizeEx("a::b:::c::", "::", out), 1);
  // TokenizeEx keeps what was already in out.
  EXPECT_EQ(out, (std::vector<std::string>{"kept", "a", "b", ":c"}));
  out.clear();
  TokenizeEx("abc", "", out);  // an empty separator does not split (and does not hang)
  EXPECT_EQ(out, (std::vector<std::string>{"abc"}));
}

TEST(StringUtility, FormatAndNames) {
  EXPECT_EQ(Format("%s|%d|%05.1f", "年", 42, 3.14159), "年|42|003.1");
  // 5000 characters check that the measured length, not a fixed buffer, sets the size of the
  // result.
  EXPECT_EQ(Format("%s", std::string(5000, 'x').c_str()).size(), 5000u);
  EXPECT_EQ(Format(nullptr), "");
  // An empty result measures 0, so the string is never resized.
  EXPECT_EQ(Format("%s", ""), "");

  EXPECT_TRUE(IsValidPath("note 年.db"));
  EXPECT_TRUE(IsValidPath(""));
  for (char c : std::string("\\/\"*<>:?&|")) EXPECT_FALSE(IsValidPath(std::string("a") + c)) << c;
  std::string name = "a\\b/c\"d*e<f>g:h?i&j|k年";
  EraseInvalidChar(name);
  EXPECT_EQ(name, "abcdefghijk年");
}

TEST(Utility, Helpers) {
  // Empty text is expected to count as a number.
  EXPECT_TRUE(IsNumber(""));
  EXPECT_TRUE(IsNumber("0123456789"));
  EXPECT_FALSE(IsNumber("12a"));
  EXPECT_FALSE(IsNumber("-1"));
  EXPECT_FALSE(IsNumber(" 1"));

  struct Size {
    uint32_t bytes;
    const char* text;
  } sizes[] = {{0, "0 KB"},           {1023, "0 KB"},           {1024, "1 KB"},
               {1048575, "1023 KB"},  {1048576, "1.00 MB"},     {1572864, "1.50 MB"},
               {4294967295u, "4096.00 MB"}};
  // Below 1 MB the table expects whole KB rounded down, and from 1 MB up MB with two decimals; the
  // last case is the largest uint32_t.
  for (const auto& s : sizes) EXPECT_EQ(FileSizeToString(s.bytes), s.text) << s.bytes;

  // Values other components store: they must never change.
  struct Hash {
    const char* text;
    uint32_t hash;
  } hashes[] = {{"", 0}, {"a", 97}, {"ab", 15167409}, {"hello", 987012754},
                {"\xC4\xEA", 831900390}, {"QVModCalendar", 1089239103}};
  for (const auto& h : hashes) EXPECT_EQ(PXHash(h.text), h.hash) << h.text;
  // A null pointer is expected to hash to 0, like the empty string.
  EXPECT_EQ(PXHash(nullptr), 0u);

  EXPECT_EQ(MakeIndexVector(5, 3), (std::vector<int>{5, 6, 7}));
  // MakeIndexVector(start, count) is expected to count up from start, negatives included, and to
  // give nothing for a count of 0 or less.
  EXPECT_EQ(MakeIndexVector(-1, 2), (std::vector<int>{-1, 0}));
  EXPECT_TRUE(MakeIndexVector(5, 0).empty());
  EXPECT_TRUE(MakeIndexVector(5, -3).empty());
}

}  // namespace
