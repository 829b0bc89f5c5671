/*
 * Table tests for the two encoders and the decoder, plus a round trip over every nonzero byte
 * through EncodeQuery and Decode.
 */
#include "QVLib/UrlEncode.h"

#include <gtest/gtest.h>

namespace {

using namespace QVLib::UrlEncode;
using std::string_literals::operator""s;

TEST(UrlEncode, EncodersByClass) {
  struct Case {
    std::string in, encode, query;
  } cases[] = {
      {"", "", ""},
      {"AZaz09!'()*-._~", "AZaz09!'()*-._~", "AZaz09!'()*-._~"},     // unreserved
      {"$&+,/;=?", "$&+,/;=?", "%24%26%2B%2C%2F%3B%3D%3F"},          // sub-delimiters
      {"#:@[]", "#:@[]", "%23%3A%40%5B%5D"},                          // delimiters
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D", "%22%3C%3E%5C%5E%60%7B%7C%7D"},  // unsafe
      {"\x01 \x7F\xFF", "%01%20%7F%FF", "%01%20%7F%FF"},
      {"a\0b"s, "a%00b", "a%00b"},
      {"a/b c", "a/b%20c", "a%2Fb%20c"},
      {"年", "%C4%EA", "%C4%EA"},
      // A "%" with two hex digits after it is an escape already.
      {"%41%e9", "%41%e9", "%41%e9"},
      {"100%", "100%25", "100%25"},
      {"%4", "%254", "%254"},
      {"%G1%%41", "%25G1%25%41", "%25G1%25%41"},
  };
  for (const auto& c : cases) {
    // Starting from a non-empty string checks that each call replaces the output rather than
    // appending to it.
    std::string out = "stale";
    EXPECT_EQ(Encode(c.in, out), 1);
    EXPECT_EQ(out, c.encode) << c.in;
    EXPECT_EQ(EncodeQuery(c.in, out), 1);
    EXPECT_EQ(out, c.query) << c.in;
  }
}

// Decode reads only up to the first NUL and leaves any '%' without two hex digits after it as it
// is.
TEST(UrlEncode, Decode) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"a+b%2x", "a b%2x"},
      {"%00", "%00"},  // a NUL stays escaped
      {"%41%e9%C4%EA", "A\xE9年"},
      {"%2B+", "+ "},
      {"%", "%"},
      {"a%", "a%"},
      {"a%4", "a%4"},
      {"%%41", "%A"},
      {"ab\0%41"s, "ab"},  // the input ends at its first NUL
  };
  for (const auto& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(Decode(c.in, out), 1);
    EXPECT_EQ(out, c.want) << c.in;
  }
  // Decoding what EncodeQuery made gives the bytes back.
  std::string all, encoded, decoded;
  // Byte 0 is left out: Decode keeps "%00" as text and would not give it back.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  // EncodeQuery escapes '+' as "%2B", so Decode's turning '+' into a space cannot change the
  // result.
  EncodeQuery(all, encoded);
  Decode(encoded, decoded);
  EXPECT_EQ(decoded, all);
}

}  // namespace
