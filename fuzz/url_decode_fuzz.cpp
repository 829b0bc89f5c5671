// UrlEncode::Decode on any bytes, and the encoders whose output it reads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "QVLib/UrlEncode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string decoded, encoded, again;
  QVLib::UrlEncode::Decode(text, decoded);
  if (decoded.size() > std::strlen(text.c_str())) __builtin_trap();
  if (decoded.find('\0') != std::string::npos) __builtin_trap();

  // Encoding leaves only escapes and kept bytes: decoding it again never grows.
  QVLib::UrlEncode::EncodeQuery(text, encoded);
  QVLib::UrlEncode::Decode(encoded, again);
  if (again.size() > encoded.size()) __builtin_trap();
  QVLib::UrlEncode::Encode(text, encoded);
  for (unsigned char c : encoded) {
    if (c <= 0x20 || c >= 0x7F) __builtin_trap();
  }
  return 0;
}
