/*
 * Converts bytes to standard base64 text with "=" padding and back again. Both directions share
 * the alphabet and a 256-entry lookup table built at compile time; the decoder pulls significant
 * characters through Next, which skips anything that is neither in the alphabet nor "=". The keyed
 * forms XOR the bytes with a repeating key before encoding or after decoding, so the same key
 * undoes itself. Callers size every output buffer; only the string form allocates.
 */
#include "QVLib/Base64.h"

#include <array>
#include <cstring>
#include <vector>

namespace QVLib::Base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr signed char kPad = -2;
constexpr signed char kSkip = -1;

// Every byte maps to kSkip except the 64 alphabet characters, which map to their index, and "=",
// which maps to kPad.
constexpr std::array<signed char, 256> MakeValues() {
  std::array<signed char, 256> v{};
  for (auto& x : v) x = kSkip;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  v['='] = kPad;
  return v;
}
constexpr std::array<signed char, 256> kValues = MakeValues();

// Writes 4 characters per 3 bytes, padding the last group with "=", then a NUL, and returns the
// count without that NUL, so out needs (n + 2) / 3 * 4 + 1 bytes. Example: "a" is 0x61, so v =
// 0x610000; v >> 18 = 24 gives "Y", (v >> 12) & 63 = 16 gives "Q", then "==".
int Encode(char* out, const unsigned char* in, size_t n) {
  char* o = out;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  // n - i is 0, 1 or 2 here; 0 adds nothing.
  if (n - i == 1) {
    uint32_t v = uint32_t{in[i]} << 16;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
  *o = '\0';
  return static_cast<int>(o - out);
}

// Next significant character: an alphabet value, kPad, or -3 at the end.
int Next(const unsigned char*& p) {
  for (;; ++p) {
    // The text must be NUL-terminated; the pointer stays on the NUL, so further calls keep
    // returning -3.
    if (*p == '\0') return -3;
    signed char v = kValues[*p];
    if (v != kSkip) {
      ++p;
      return v;
    }
  }
}

// Byte i is XORed with key[i % key_length], so the key restarts at every multiple of its length.
void Xor(unsigned char* bytes, size_t n, const char* key) {
  const size_t key_length = std::strlen(key);
  if (key_length == 0) return;  // nothing to repeat
  for (size_t i = 0; i < n; ++i) bytes[i] ^= static_cast<unsigned char>(key[i % key_length]);
}

}  // namespace

int Base64Encode(char* out, const void* source, int length) {
  if (out == nullptr || source == nullptr || length < 0) return -1;
  return Encode(out, static_cast<const unsigned char*>(source), static_cast<size_t>(length));
}

std::string Base64Encode(const char* text) {
  if (text == nullptr) return {};
  const size_t n = std::strlen(text);
  std::string out((n + 2) / 3 * 4, '\0');
  Encode(out.data(), reinterpret_cast<const unsigned char*>(text), n);
  return out;
}

// Decodes group by group into out, which needs 3 bytes per 4 significant characters, and returns
// the byte count, or -1 for a malformed group; bytes of earlier groups stay written. Example:
// "YQ==" gives a = 24 and b = 16, then two pads, so one byte, (24 << 2) | (16 >> 4) = 97, which is
// "a".
int Base64Decode(void* out, const char* text) {
  if (out == nullptr || text == nullptr) return -1;
  auto* o = static_cast<unsigned char*>(out);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  int written = 0;
  for (;;) {
    int a = Next(p);
    if (a == -3) return written;  // the text may end between groups
    int b = Next(p);
    if (a < 0 || b < 0) return -1;  // end, or "=" in the first or second place
    int c = Next(p);
    if (c == -3) return -1;
    // Two pads carry one byte; a lone pad in third place is refused.
    if (c == kPad) {
      if (Next(p) != kPad) return -1;
      o[written++] = static_cast<unsigned char>((a << 2) | (b >> 4));
      continue;
    }
    int d = Next(p);
    if (d == -3) return -1;
    o[written++] = static_cast<unsigned char>((a << 2) | (b >> 4));
    o[written++] = static_cast<unsigned char>(((b & 15) << 4) | (c >> 2));
    // A pad in fourth place ends the group with two bytes, and decoding goes on with the next
    // group.
    if (d == kPad) continue;
    o[written++] = static_cast<unsigned char>(((c & 3) << 6) | d);
  }
}

int Base64Encode(char* out, const void* source, int length, const char* key) {
  if (out == nullptr || source == nullptr || key == nullptr || length < 0) return -1;
  // The XOR works on a copy so the caller's source stays as it was.
  std::vector<unsigned char> copy(static_cast<const unsigned char*>(source),
                                  static_cast<const unsigned char*>(source) + length);
  Xor(copy.data(), copy.size(), key);
  return Encode(out, copy.data(), copy.size());
}

int Base64Decode(void* out, const char* text, const char* key) {
  if (out == nullptr || text == nullptr || key == nullptr) return -1;
  int n = Base64Decode(out, text);
  // A -1 or empty result is returned as is, with nothing XORed.
  if (n > 0) Xor(static_cast<unsigned char*>(out), static_cast<size_t>(n), key);
  return n;
}

}  // namespace QVLib::Base64
