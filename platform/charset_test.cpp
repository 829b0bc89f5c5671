/*
 * Tests the character-set service through its public calls only. A table of Transcode cases covers
 * well-formed text, embedded NUL and each kind of bad input, including cut-off sequences. Other
 * tests cover UTF-16 in both directions, output growing well past its first buffer, four threads
 * converting at once, and a conversion made during thread teardown, after the thread's converters
 * are gone.
 */
#include "platform/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace qv::platform {
namespace {

// Byte spellings used below: 年 GB18030 C4 EA, UTF-8 E5 B9 B4; 𠀀 (U+20000)
// GB18030 95 32 82 36, UTF-8 F0 A0 80 80; À GB18030 81 30 86 38 (not in GBK).
const std::string kFffdGb = "\x84\x31\xA4\x37";
// The replacement character as it is spelled in each target, used for the expected outputs.
const std::string kFffdUtf8 = "\xEF\xBF\xBD";

// One row: the source and target sets, the input bytes and the exact expected output.
struct TranscodeCase {
  const char* name;
  Charset from, to;
  std::string in, want;
};

TEST(Charset, TranscodesAndReplacesBadInputOnce) {
  using std::string_literals::operator""s;
  // In "utf8 overlong", C0 is no valid lead byte, so each of the two bytes gets its own
  // replacement. In "utf8 surrogate", ED allows a second byte only up to 9F, so A0 ends the
  // sequence after one byte, which gives three replacements. In "lead before space", C4 followed
  // by 0x20 is one bad byte.
  const TranscodeCase cases[] = {
      {"empty", Charset::kGB18030, Charset::kUtf8, "", ""},
      {"mixed", Charset::kGB18030, Charset::kUtf8, "a\xC4\xEA" "b", "a\xE5\xB9\xB4" "b"},
      {"four-byte", Charset::kGB18030, Charset::kUtf8, "\x95\x32\x82\x36", "\xF0\xA0\x80\x80"},
      {"embedded NUL", Charset::kGB18030, Charset::kUtf8, "a\0b"s, "a\0b"s},
      {"lone 0x80", Charset::kGB18030, Charset::kUtf8, "a\x80" "b", "a" + kFffdUtf8 + "b"},
      {"lead cut at end", Charset::kGB18030, Charset::kUtf8, "a\xC4", "a" + kFffdUtf8},
      {"four-byte cut at end", Charset::kGB18030, Charset::kUtf8, "\x95\x32\x82", kFffdUtf8},
      {"lead before space", Charset::kGB18030, Charset::kUtf8, "\xC4 x", kFffdUtf8 + " x"},
      {"utf8 back", Charset::kUtf8, Charset::kGB18030, "a\xE5\xB9\xB4\xF0\xA0\x80\x80", "a\xC4\xEA\x95\x32\x82\x36"},
      {"utf8 cut at end", Charset::kUtf8, Charset::kGB18030, "\xE5\xB9", kFffdGb},
      {"utf8 cut before ASCII", Charset::kUtf8, Charset::kGB18030, "\xE5\xB9" "A", kFffdGb + "A"},
      {"utf8 stray continuation", Charset::kUtf8, Charset::kGB18030, "\x80" "A", kFffdGb + "A"},
      {"utf8 overlong", Charset::kUtf8, Charset::kGB18030, "\xC0\x80", kFffdGb + kFffdGb},
      {"utf8 surrogate", Charset::kUtf8, Charset::kGB18030, "\xED\xA0\x80", kFffdGb + kFffdGb + kFffdGb},
      {"utf8 0xFF", Charset::kUtf8, Charset::kUtf8, "\xFF", kFffdUtf8},
      {"not in GBK", Charset::kUtf8, Charset::kGBK, "\xC3\x80" "x\xF0\xA0\x80\x80", "?x?"},
      {"GBK has 年", Charset::kGBK, Charset::kUtf8, "\xC4\xEA", "\xE5\xB9\xB4"},
  };
  for (const auto& c : cases) {
    // The stale value checks that out is replaced rather than appended to.
    std::string out = "stale";
    EXPECT_TRUE(Transcode(c.from, c.to, c.in, out)) << c.name;
    EXPECT_EQ(out, c.want) << c.name;
  }
}

TEST(Charset, Utf16BothWays) {
  std::u16string wide;
  ASSERT_TRUE(DecodeToUtf16(Charset::kGB18030, "a\xC4\xEA\x95\x32\x82\x36\xC4", wide));
  // U+20000 becomes the surrogate pair D840 DC00, and the cut-off trailing C4 becomes one U+FFFD.
  EXPECT_EQ(wide, (std::u16string{u'a', 0x5E74, 0xD840, 0xDC00, 0xFFFD}));

  std::string narrow;
  ASSERT_TRUE(EncodeFromUtf16(Charset::kGB18030, wide, narrow));
  EXPECT_EQ(narrow, "a\xC4\xEA\x95\x32\x82\x36" + kFffdGb);

  // Lone surrogates cannot be encoded; each is one replacement.
  ASSERT_TRUE(EncodeFromUtf16(Charset::kUtf8, std::u16string{0xDC00, u'A', 0xD800}, narrow));
  EXPECT_EQ(narrow, kFffdUtf8 + "A" + kFffdUtf8);

  // UTF-16 as the narrow side is refused, and the output is cleared.
  EXPECT_FALSE(DecodeToUtf16(Charset::kUtf16, "ab", wide));
  EXPECT_TRUE(wide.empty());
  EXPECT_TRUE(IsCharsetAvailable(Charset::kGB18030));
}

TEST(Charset, OutputGrowsPastItsFirstGuess) {
  // Every invalid byte becomes three UTF-8 or four GB18030 bytes: far more than
  // the first buffer, which is sized for well-formed text.
  const std::string bad(100000, '\xFF');
  std::string out;
  ASSERT_TRUE(Transcode(Charset::kGB18030, Charset::kUtf8, bad, out));
  // That makes 300000 bytes, while the first buffer was n + n/2 + 16 = 150016, so the output had
  // to grow.
  ASSERT_EQ(out.size(), bad.size() * 3);
  EXPECT_EQ(out.substr(out.size() - 3), kFffdUtf8);
  ASSERT_TRUE(Transcode(Charset::kUtf8, Charset::kGB18030, bad, out));
  // Here the first guess is n + 16 = 100016, while 400000 bytes are needed.
  EXPECT_EQ(out.size(), bad.size() * 4);
}

TEST(Charset, ThreadsConvertAtOnce) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "\xC4\xEA" "a\x95\x32\x82\x36";
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread uses its own converters; good[t] counts the round trips that came back byte for
    // byte.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::string utf8, back;
        Transcode(Charset::kGB18030, Charset::kUtf8, text, utf8);
        Transcode(Charset::kUtf8, Charset::kGB18030, utf8, back);
        good[t] += back == text;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, std::vector<int>(4, 200));
}

// A thread-local whose destructor converts, made before the thread's first
// conversion, is destroyed after the thread's converters are released.
struct ConvertsWhenDestroyed {
  std::string* result;
  // This runs after the thread's converters were closed, so it goes through a one-shot converter.
  ~ConvertsWhenDestroyed() { Transcode(Charset::kGB18030, Charset::kUtf8, "\xC4\xEA", *result); }
};

TEST(Charset, ConvertsWhileTheThreadEnds) {
  std::string result;
  std::thread([&] {
    // Made before the thread's first conversion, so it is destroyed after the closer that the
    // conversion below registers.
    thread_local ConvertsWhenDestroyed late{&result};
    (void)late;
    std::string out;
    Transcode(Charset::kGB18030, Charset::kUtf8, "a", out);
  }).join();
  EXPECT_EQ(result, "\xE5\xB9\xB4");
}

}  // namespace
}  // namespace qv::platform
