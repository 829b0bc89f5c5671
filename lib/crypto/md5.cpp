/*
 * This file computes MD5 through a context that keeps four state words, a running byte count and a
 * 64-byte buffer for a partial block. Callers must run md5_starts, then any number of md5_update
 * calls, then a single md5_finish, which pads the message and writes the digest. CMD5 stores the
 * 16 digest bytes in its four words, in byte order. It turns them into lowercase hex and back,
 * folds them into two integers, and combines two digests by XOR.
 */
#include "QVLib/MD5.h"

#include <cstdio>
#include <cstring>

#include "lib/crypto/md5_context.h"

namespace QVLib::crypto_detail {
namespace {

// These load and store little-endian regardless of the host's byte order, as MD5 requires.
inline uint32_t Load32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void Store32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Every shift used lies between 4 and 23, so neither shift reaches 32.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One 64-byte block: the four rounds of RFC 1321, section 3.4.
void md5_process(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = Load32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

// Each step computes a = b + rotl(a + f(b, c, d) + x[k] + t, s). The argument order rotates
// through a, b, c, d on every step.
#define QV_MD5_STEP(f, a, b, c, d, k, s, t) \
  a += f(b, c, d) + x[k] + (t);            \
  a = Rotl(a, s) + (b)
// These are the usual round functions in forms with fewer operations. F picks bits from y or z by
// x, and G picks bits from x or y by z.
#define QV_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define QV_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define QV_H(x, y, z) ((x) ^ (y) ^ (z))
#define QV_I(x, y, z) ((y) ^ ((x) | ~(z)))

  QV_MD5_STEP(QV_F, a, b, c, d, 0, 7, 0xd76aa478);
  QV_MD5_STEP(QV_F, d, a, b, c, 1, 12, 0xe8c7b756);
  QV_MD5_STEP(QV_F, c, d, a, b, 2, 17, 0x242070db);
  QV_MD5_STEP(QV_F, b, c, d, a, 3, 22, 0xc1bdceee);
  QV_MD5_STEP(QV_F, a, b, c, d, 4, 7, 0xf57c0faf);
  QV_MD5_STEP(QV_F, d, a, b, c, 5, 12, 0x4787c62a);
  QV_MD5_STEP(QV_F, c, d, a, b, 6, 17, 0xa8304613);
  QV_MD5_STEP(QV_F, b, c, d, a, 7, 22, 0xfd469501);
  QV_MD5_STEP(QV_F, a, b, c, d, 8, 7, 0x698098d8);
  QV_MD5_STEP(QV_F, d, a, b, c, 9, 12, 0x8b44f7af);
  QV_MD5_STEP(QV_F, c, d, a, b, 10, 17, 0xffff5bb1);
  QV_MD5_STEP(QV_F, b, c, d, a, 11, 22, 0x895cd7be);
  QV_MD5_STEP(QV_F, a, b, c, d, 12, 7, 0x6b901122);
  QV_MD5_STEP(QV_F, d, a, b, c, 13, 12, 0xfd987193);
  QV_MD5_STEP(QV_F, c, d, a, b, 14, 17, 0xa679438e);
  QV_MD5_STEP(QV_F, b, c, d, a, 15, 22, 0x49b40821);

  QV_MD5_STEP(QV_G, a, b, c, d, 1, 5, 0xf61e2562);
  QV_MD5_STEP(QV_G, d, a, b, c, 6, 9, 0xc040b340);
  QV_MD5_STEP(QV_G, c, d, a, b, 11, 14, 0x265e5a51);
  QV_MD5_STEP(QV_G, b, c, d, a, 0, 20, 0xe9b6c7aa);
  QV_MD5_STEP(QV_G, a, b, c, d, 5, 5, 0xd62f105d);
  QV_MD5_STEP(QV_G, d, a, b, c, 10, 9, 0x02441453);
  QV_MD5_STEP(QV_G, c, d, a, b, 15, 14, 0xd8a1e681);
  QV_MD5_STEP(QV_G, b, c, d, a, 4, 20, 0xe7d3fbc8);
  QV_MD5_STEP(QV_G, a, b, c, d, 9, 5, 0x21e1cde6);
  QV_MD5_STEP(QV_G, d, a, b, c, 14, 9, 0xc33707d6);
  QV_MD5_STEP(QV_G, c, d, a, b, 3, 14, 0xf4d50d87);
  QV_MD5_STEP(QV_G, b, c, d, a, 8, 20, 0x455a14ed);
  QV_MD5_STEP(QV_G, a, b, c, d, 13, 5, 0xa9e3e905);
  QV_MD5_STEP(QV_G, d, a, b, c, 2, 9, 0xfcefa3f8);
  QV_MD5_STEP(QV_G, c, d, a, b, 7, 14, 0x676f02d9);
  QV_MD5_STEP(QV_G, b, c, d, a, 12, 20, 0x8d2a4c8a);

  QV_MD5_STEP(QV_H, a, b, c, d, 5, 4, 0xfffa3942);
  QV_MD5_STEP(QV_H, d, a, b, c, 8, 11, 0x8771f681);
  QV_MD5_STEP(QV_H, c, d, a, b, 11, 16, 0x6d9d6122);
  QV_MD5_STEP(QV_H, b, c, d, a, 14, 23, 0xfde5380c);
  QV_MD5_STEP(QV_H, a, b, c, d, 1, 4, 0xa4beea44);
  QV_MD5_STEP(QV_H, d, a, b, c, 4, 11, 0x4bdecfa9);
  QV_MD5_STEP(QV_H, c, d, a, b, 7, 16, 0xf6bb4b60);
  QV_MD5_STEP(QV_H, b, c, d, a, 10, 23, 0xbebfbc70);
  QV_MD5_STEP(QV_H, a, b, c, d, 13, 4, 0x289b7ec6);
  QV_MD5_STEP(QV_H, d, a, b, c, 0, 11, 0xeaa127fa);
  QV_MD5_STEP(QV_H, c, d, a, b, 3, 16, 0xd4ef3085);
  QV_MD5_STEP(QV_H, b, c, d, a, 6, 23, 0x04881d05);
  QV_MD5_STEP(QV_H, a, b, c, d, 9, 4, 0xd9d4d039);
  QV_MD5_STEP(QV_H, d, a, b, c, 12, 11, 0xe6db99e5);
  QV_MD5_STEP(QV_H, c, d, a, b, 15, 16, 0x1fa27cf8);
  QV_MD5_STEP(QV_H, b, c, d, a, 2, 23, 0xc4ac5665);

  QV_MD5_STEP(QV_I, a, b, c, d, 0, 6, 0xf4292244);
  QV_MD5_STEP(QV_I, d, a, b, c, 7, 10, 0x432aff97);
  QV_MD5_STEP(QV_I, c, d, a, b, 14, 15, 0xab9423a7);
  QV_MD5_STEP(QV_I, b, c, d, a, 5, 21, 0xfc93a039);
  QV_MD5_STEP(QV_I, a, b, c, d, 12, 6, 0x655b59c3);
  QV_MD5_STEP(QV_I, d, a, b, c, 3, 10, 0x8f0ccc92);
  QV_MD5_STEP(QV_I, c, d, a, b, 10, 15, 0xffeff47d);
  QV_MD5_STEP(QV_I, b, c, d, a, 1, 21, 0x85845dd1);
  QV_MD5_STEP(QV_I, a, b, c, d, 8, 6, 0x6fa87e4f);
  QV_MD5_STEP(QV_I, d, a, b, c, 15, 10, 0xfe2ce6e0);
  QV_MD5_STEP(QV_I, c, d, a, b, 6, 15, 0xa3014314);
  QV_MD5_STEP(QV_I, b, c, d, a, 13, 21, 0x4e0811a1);
  QV_MD5_STEP(QV_I, a, b, c, d, 4, 6, 0xf7537e82);
  QV_MD5_STEP(QV_I, d, a, b, c, 11, 10, 0xbd3af235);
  QV_MD5_STEP(QV_I, c, d, a, b, 2, 15, 0x2ad7d2bb);
  QV_MD5_STEP(QV_I, b, c, d, a, 9, 21, 0xeb86d391);

#undef QV_MD5_STEP
#undef QV_F
#undef QV_G
#undef QV_H
#undef QV_I

  // The block's result is added to the previous state rather than replacing it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void md5_starts(md5_context* ctx) {
  // The count is kept in bytes and converted to bits only in md5_finish.
  ctx->total = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

void md5_update(md5_context* ctx, const unsigned char* input, size_t length) {
  // total modulo 64 is the number of bytes already waiting in the buffer from earlier calls.
  size_t fill = static_cast<size_t>(ctx->total & 63);
  ctx->total += length;
  if (fill != 0) {
    size_t take = 64 - fill;
    // With 60 bytes buffered and 3 more arriving, the block is still short of 64, so the bytes are
    // only appended.
    if (length < take) {
      std::memcpy(ctx->buffer + fill, input, length);
      return;
    }
    std::memcpy(ctx->buffer + fill, input, take);
    md5_process(ctx->state, ctx->buffer);
    input += take;
    length -= take;
  }
  // Whole blocks are hashed directly from the input, without being copied.
  while (length >= 64) {
    md5_process(ctx->state, input);
    input += 64;
    length -= 64;
  }
  if (length > 0) std::memcpy(ctx->buffer, input, length);
}

void md5_finish(md5_context* ctx, unsigned char digest[16]) {
  // The tail is 0x80 followed by zeros. pad brings the count to 56 modulo 64, so the 8 length
  // bytes end a block: 10 bytes pad 46, 60 bytes pad 60. The largest pad, 64 at fill 56, fits in
  // the 72-byte tail.
  unsigned char tail[72] = {0x80};
  // The bit length is taken from the count before padding and stored little-endian.
  uint64_t bits = ctx->total * 8;
  size_t fill = static_cast<size_t>(ctx->total & 63);
  size_t pad = fill < 56 ? 56 - fill : 120 - fill;
  unsigned char length_bytes[8];
  for (int i = 0; i < 8; ++i) length_bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
  md5_update(ctx, tail, pad);
  md5_update(ctx, length_bytes, 8);
  for (int i = 0; i < 4; ++i) Store32(digest + 4 * i, ctx->state[i]);
}

}  // namespace QVLib::crypto_detail

using QVLib::crypto_detail::md5_context;

CMD5::CMD5() : m_data{0, 0, 0, 0} {}

CMD5::CMD5(unsigned int w0, unsigned int w1, unsigned int w2, unsigned int w3) : m_data{w0, w1, w2, w3} {}

CMD5::CMD5(const char* text) : m_data{0, 0, 0, 0} { FromString(text); }

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Null or empty text clears the digest and returns false. Any other text returns true, even if it
// is not hex.
bool CMD5::FromString(const char* text) {
  unsigned char bytes[16] = {};
  if (text == nullptr || *text == '\0') {
    std::memcpy(m_data, bytes, sizeof bytes);
    return false;
  }
  size_t len = std::strlen(text);
  for (size_t i = 0; i < 16; ++i) {
    unsigned value = 0;
    for (size_t j = 0; j < 2; ++j) {
      size_t at = 2 * i + j;
      // A missing or non-hex character, including uppercase, ends only the current byte; the next
      // byte still starts at 2 × i. "a" gives a first byte of 0x0a and zeros after it.
      int d = at < len ? HexDigit(text[at]) : -1;
      if (d < 0) break;
      value = value * 16 + static_cast<unsigned>(d);
    }
    bytes[i] = static_cast<unsigned char>(value);
  }
  std::memcpy(m_data, bytes, sizeof bytes);
  return true;
}

void CMD5::GenerateMD5(const void* data, size_t length) {
  md5_context ctx;
  QVLib::crypto_detail::md5_starts(&ctx);
  // With length 0 the data is not read, and the result is the digest of empty input.
  if (length > 0) QVLib::crypto_detail::md5_update(&ctx, static_cast<const unsigned char*>(data), length);
  unsigned char digest[16];
  QVLib::crypto_detail::md5_finish(&ctx, digest);
  std::memcpy(m_data, digest, sizeof digest);
}

std::string CMD5::ToString() const {
  // Lowercase output matches the only digits HexDigit accepts, so FromString reads ToString's text
  // back unchanged.
  static const char kHex[] = "0123456789abcdef";
  unsigned char bytes[16];
  std::memcpy(bytes, m_data, sizeof bytes);
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

// The hex text splits into four 8-character groups, each read most-significant digit first. Groups
// above 7FFFFFFF become 7FFFFFFF, so "ffffffff" yields 0x7FFFFFFF; the first two groups and the
// last two are XOR-ed.
void CMD5::ToInt(int& out1, int& out2) const {
  std::string text = ToString();
  int group[4];
  for (int g = 0; g < 4; ++g) {
    // A signed 32-bit parse: values past 7FFFFFFF saturate, as strtol does
    // where long has 32 bits.
    unsigned long long v = 0;
    // HexDigit cannot return -1 here, because ToString emits only 0-9 and a-f.
    for (int i = 0; i < 8; ++i) v = v * 16 + static_cast<unsigned>(HexDigit(text[8 * g + i]));
    group[g] = v > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int>(v);
  }
  out1 = group[0] ^ group[1];
  out2 = group[2] ^ group[3];
}

bool CMD5::operator==(const CMD5& other) const { return std::memcmp(m_data, other.m_data, sizeof m_data) == 0; }

// Addition here is a word-by-word XOR, so adding the same digest twice cancels out.
CMD5 CMD5::operator+(const CMD5& other) const {
  return CMD5(m_data[0] ^ other.m_data[0], m_data[1] ^ other.m_data[1], m_data[2] ^ other.m_data[2],
              m_data[3] ^ other.m_data[3]);
}
