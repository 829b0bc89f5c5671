/*
 * Percent-encodes and decodes byte strings. A compile-time table sorts every byte value into one
 * of four ascending classes. Each encoder passes a threshold class to a shared loop that escapes
 * every byte at or above it, while an escape already in the text is left untouched. Decode
 * reverses escapes and turns '+' into a space, but keeps an escaped NUL as text.
 */
#include "QVLib/UrlEncode.h"

#include <array>
#include <cstring>

namespace QVLib::UrlEncode {
namespace {

// The order of the enumerators is the encoding threshold, so it must stay ascending from least to
// most in need of escaping.
enum Class : unsigned char { kUnreserved, kSubDelimiter, kDelimiter, kUnsafe };

constexpr std::array<unsigned char, 256> MakeClasses() {
  std::array<unsigned char, 256> c{};
  // Every byte starts unsafe, so control bytes, space, '%', '"' and all bytes from 0x80 up are
  // escaped by both encoders unless a later loop lists them.
  for (auto& x : c) x = kUnsafe;
  for (int b = 'A'; b <= 'Z'; ++b) c[b] = kUnreserved;
  for (int b = 'a'; b <= 'z'; ++b) c[b] = kUnreserved;
  for (int b = '0'; b <= '9'; ++b) c[b] = kUnreserved;
  for (unsigned char b : std::string_view("!'()*-._~")) c[b] = kUnreserved;
  for (unsigned char b : std::string_view("$&+,/;=?")) c[b] = kSubDelimiter;
  for (unsigned char b : std::string_view("#:@[]")) c[b] = kDelimiter;
  return c;
}
constexpr std::array<unsigned char, 256> kClasses = MakeClasses();

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsEscapeAt(const std::string& text, size_t i) {
  // The bound keeps both digit reads inside the string: for "a%4" the '%' at index 1 needs index
  // 3, which is past the end.
  return i + 2 < text.size() && HexValue(static_cast<unsigned char>(text[i + 1])) >= 0 &&
         HexValue(static_cast<unsigned char>(text[i + 2])) >= 0;
}

// Encodes every byte whose class is at or above `first_encoded`.
int EncodeFrom(unsigned char first_encoded, const std::string& text, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.clear();
  // Each input byte grows to at most three output bytes.
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    // A '%' is itself unsafe, so a lone one becomes "%25" while "%41" is copied as it is and never
    // escaped twice.
    if (kClasses[b] < first_encoded || (b == '%' && IsEscapeAt(text, i))) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back('%');
      // The high and low nibbles pick uppercase digits: a space, 0x20, becomes "%20".
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return 1;
}

}  // namespace

int Encode(const std::string& text, std::string& out) { return EncodeFrom(kUnsafe, text, out); }
int EncodeQuery(const std::string& text, std::string& out) { return EncodeFrom(kSubDelimiter, text, out); }

int Decode(const std::string& text, std::string& out) {
  out.clear();
  const size_t n = std::strlen(text.c_str());  // the input ends at its first NUL
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < n && IsEscapeAt(text, i)) {
      // "%e9" gives 14*16+9 = 233; both digit cases are accepted.
      int value = HexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
                  HexValue(static_cast<unsigned char>(text[i + 2]));
      if (value == 0) {
        out.append(text, i, 3);  // a NUL would end the text for every later reader
      } else {
        out.push_back(static_cast<char>(value));
      }
      // Skips the two digits; the loop's own increment passes the last one.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return 1;
}

}  // namespace QVLib::UrlEncode
