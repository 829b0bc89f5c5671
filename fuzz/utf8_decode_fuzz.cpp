// UTF8ToUnicode on any bytes; its units must stay 16-bit and encode back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QVLib/Charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::wstring wide = QVLib::Charset::UTF8ToUnicode(text);
  if (wide.size() > size) __builtin_trap();
  for (wchar_t unit : wide) {
    if (static_cast<uint32_t>(unit) > 0xFFFF) __builtin_trap();
  }
  const std::string back = QVLib::Charset::UnicodeToUTF8(wide);
  if (QVLib::Charset::UTF8ToUnicode(back) != wide) __builtin_trap();  // the own coders agree
  return 0;
}
