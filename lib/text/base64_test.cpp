/*
 * Checks the base64 encoder and decoder against fixed pairs, the decoder's rules for skipped
 * characters, padding and truncation, and the keyed forms. Decoded runs either decoder into a
 * '#'-filled buffer and turns -1 into the marker "<-1>", so good and bad results compare as
 * strings.
 */
#include "QVLib/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace QVLib::Base64;

std::string Decoded(const char* text, const char* key = nullptr) {
  // Room for 3 bytes per 4 characters of the whole text plus 3, so skipped characters only add
  // spare room.
  std::vector<char> out(std::strlen(text) / 4 * 3 + 3, '#');
  int n = key ? Base64Decode(out.data(), text, key) : Base64Decode(out.data(), text);
  return n < 0 ? "<-1>" : std::string(out.data(), static_cast<size_t>(n));
}

TEST(Base64, EncodesAndDecodes) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},       {"a", "YQ=="},         {"ab", "YWI="},         {"abc", "YWJj"},
      {"foobar", "Zm9vYmFy"}, {std::string("\0\xFF\xFE", 3), "AP/+"}, {"年", "xOo="},
  };
  for (const auto& c : cases) {
    char out[32];
    // Filling with '#' shows that the encoder writes its own terminator rather than finding one
    // already there.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(Base64Encode(out, c.bytes.data(), static_cast<int>(c.bytes.size())), static_cast<int>(c.text.size()));
    EXPECT_EQ(std::string(out), c.text);  // terminated
    EXPECT_EQ(Decoded(c.text.c_str()), c.bytes) << c.text;
  }
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
  EXPECT_EQ(Base64Encode(""), "");
  // The string form treats a null pointer as empty text.
  EXPECT_EQ(Base64Encode(static_cast<const char*>(nullptr)), "");
}

TEST(Base64, DecoderRules) {
  struct Case {
    const char* text;
    std::string want;  // "<-1>" for malformed
  } cases[] = {
      {"YW\nJj\r\n", "abc"},       // characters outside the alphabet are skipped
      {" *Y.W-I=", "ab"},
      {"YQ==YWI=", "aab"},         // decoding goes on after padding
      {"YQ= =", "a"},
      {"Y", "<-1>"},               // the text ends inside a group
      {"YWJjY", "<-1>"},
      {"YWJ", "<-1>"},
      {"=QQQ", "<-1>"},            // "=" first or second
      {"Y===", "<-1>"},
      {"YQ=", "<-1>"},             // "=" third needs a second "="
      {"YQ=A", "<-1>"},
      {"YWI=", "ab"},
      {"====", "<-1>"},
      {"!!!", ""},                 // nothing but skipped characters
  };
  for (const auto& c : cases) EXPECT_EQ(Decoded(c.text), c.want) << c.text;
  char out[8];
  EXPECT_EQ(Base64Decode(nullptr, "YQ=="), -1);
  EXPECT_EQ(Base64Decode(out, nullptr), -1);
  EXPECT_EQ(Base64Encode(nullptr, "a", 1), -1);
  EXPECT_EQ(Base64Encode(out, nullptr, 1), -1);
  EXPECT_EQ(Base64Encode(out, "a", -1), -1);
}

TEST(Base64, KeyedForms) {
  char out[32];
  // "hello" XOR "kyk" repeated ("kykky") is 03 1C 07 07 16.
  EXPECT_EQ(Base64Encode(out, "hello", 5, "kyk"), 8);
  EXPECT_EQ(std::string(out), "AxwHBxY=");
  EXPECT_EQ(Decoded("AxwHBxY=", "kyk"), "hello");

  const std::string source = "the key repeats from its start";
  // Encoding 20 bytes with a 16-byte key makes bytes 16 to 19 reuse the first 4 key bytes.
  Base64Encode(out, source.data(), 20, "0123456789abcdef");
  EXPECT_EQ(Decoded(out, "0123456789abcdef"), source.substr(0, 20));

  // An empty key has nothing to repeat: the bytes stay as they are.
  EXPECT_EQ(Base64Encode(out, "abc", 3, ""), 4);
  EXPECT_EQ(std::string(out), "YWJj");
  EXPECT_EQ(Decoded("YWJj", ""), "abc");

  // A null key is refused, unlike an empty one.
  EXPECT_EQ(Base64Encode(out, "abc", 3, nullptr), -1);
  EXPECT_EQ(Base64Decode(out, "YWJj", nullptr), -1);
  // A malformed text still gives -1 in the keyed form.
  EXPECT_EQ(Decoded("Y", "k"), "<-1>");
}

}  // namespace
