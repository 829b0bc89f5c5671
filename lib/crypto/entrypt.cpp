/*
 * This file hashes data to 32 lowercase hex characters, optionally also folding the digest into
 * two integers through CMD5. It also scrambles a buffer in place with two rotations and two
 * repeating-key XORs; Decrypt applies the inverse steps in reverse order. Only mode 0 does
 * anything; null buffers and zero lengths are ignored.
 */
#include "QVLib/Entrypt.h"

#include <algorithm>

#include "QVLib/MD5.h"

namespace QVLib::Entrypt {
namespace {

constexpr char kShortKey[] = "HuEpNaRyKLSjw";            // 13 letters
constexpr char kLongKey[] = "_M4k7Q2v9B3x5R8p1TzUaWd";   // 23 characters
static_assert(sizeof kShortKey - 1 == 13 && sizeof kLongKey - 1 == 23);

// Rotating right by k moves the last k bytes to the front.
void RotateRight(unsigned char* p, size_t n, size_t k) {
  // n is never 0 here, because both callers return early on zero length. For a length of 100, a
  // shift of 133 becomes 33.
  k %= n;
  if (k != 0) std::rotate(p, p + (n - k), p + n);
}

void RotateLeft(unsigned char* p, size_t n, size_t k) {
  k %= n;
  if (k != 0) std::rotate(p, p + k, p + n);
}

template <size_t N>
void XorKey(unsigned char* p, size_t n, const char (&key)[N]) {
  // The key index runs modulo N - 1, so the terminating zero of the key is never used.
  for (size_t i = 0; i < n; ++i) p[i] ^= static_cast<unsigned char>(key[i % (N - 1)]);
}

}  // namespace

std::string GenerateMD5(const void* data, size_t length) {
  CMD5 digest;
  digest.GenerateMD5(data, length);
  return digest.ToString();
}

std::string GenerateMD5(const void* data, size_t length, int& out1, int& out2) {
  CMD5 digest;
  digest.GenerateMD5(data, length);
  digest.ToInt(out1, out2);
  return digest.ToString();
}

void Encrypt(void* buffer, size_t length, int mode) {
  if (mode != 0 || buffer == nullptr || length == 0) return;
  auto* p = static_cast<unsigned char*>(buffer);
  // The XORs depend on byte position, so each XOR must be undone at the same rotation. That is why
  // Decrypt mirrors this order exactly: long key, right 71, short key, left 133.
  RotateRight(p, length, 133);
  XorKey(p, length, kShortKey);
  RotateLeft(p, length, 71);
  XorKey(p, length, kLongKey);
}

void Decrypt(void* buffer, size_t length, int mode) {
  if (mode != 0 || buffer == nullptr || length == 0) return;
  auto* p = static_cast<unsigned char*>(buffer);
  XorKey(p, length, kLongKey);
  RotateRight(p, length, 71);
  XorKey(p, length, kShortKey);
  RotateLeft(p, length, 133);
}

}  // namespace QVLib::Entrypt
