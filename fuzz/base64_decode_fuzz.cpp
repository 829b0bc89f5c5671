// Base64Decode into a buffer of exactly the documented size (so any overrun
// is caught), plain and keyed; what decodes must encode and decode back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "QVLib/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the key length; the key is taken from the front.
  size_t key_length = size > 0 ? data[0] % 8 : 0;
  if (size < 1 + key_length) return 0;
  const std::string key(reinterpret_cast<const char*>(data + 1), key_length);
  const std::string text(reinterpret_cast<const char*>(data + 1 + key_length), size - 1 - key_length);
  const size_t length = std::strlen(text.c_str());

  std::vector<unsigned char> out((length + 3) / 4 * 3);
  const int n = QVLib::Base64::Base64Decode(out.data(), text.c_str());
  if (n < -1 || n > static_cast<int>(out.size())) __builtin_trap();

  std::vector<unsigned char> keyed((length + 3) / 4 * 3);
  const int k = QVLib::Base64::Base64Decode(keyed.data(), text.c_str(), key.c_str());
  if (k != n) __builtin_trap();
  if (n <= 0) return 0;

  std::vector<char> again(static_cast<size_t>(n + 2) / 3 * 4 + 1);
  int e = QVLib::Base64::Base64Encode(again.data(), out.data(), n);
  if (e != static_cast<int>(again.size()) - 1 || again.back() != '\0') __builtin_trap();
  std::vector<unsigned char> round(static_cast<size_t>(n));
  if (QVLib::Base64::Base64Decode(round.data(), again.data()) != n) __builtin_trap();
  if (std::memcmp(round.data(), out.data(), static_cast<size_t>(n)) != 0) __builtin_trap();

  e = QVLib::Base64::Base64Encode(again.data(), keyed.data(), k, key.c_str());
  if (e != static_cast<int>(again.size()) - 1) __builtin_trap();
  if (QVLib::Base64::Base64Decode(round.data(), again.data()) != n) __builtin_trap();
  if (std::memcmp(round.data(), out.data(), static_cast<size_t>(n)) != 0) __builtin_trap();
  return 0;
}
