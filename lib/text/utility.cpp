#include "QVLib/Utility.h"

#include "QVLib/StringUtility.h"

namespace QVLib::utility {

bool IsNumber(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string FileSizeToString(uint32_t bytes) {
  if (bytes < 0x100000u) return StringUtility::Format("%d KB", static_cast<int>(bytes / 1024));
  return StringUtility::Format("%.2f MB", bytes / 1048576.0);
}

uint32_t PXHash(const char* text) {
  if (text == nullptr) return 0;
  uint32_t hash = 0;
  uint32_t a = 63689;
  for (const char* p = text; *p != '\0'; ++p) {
    // The byte is signed, so bytes from 0x80 up add a negative value.
    hash = hash * a + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    a *= 378551u;
  }
  return hash & 0x7FFFFFFFu;
}

std::vector<int> MakeIndexVector(int start, int count) {
  std::vector<int> out;
  if (count <= 0) return out;
  out.reserve(static_cast<size_t>(count));
  // Wraps like the 32-bit arithmetic it stands for instead of overflowing.
  for (int i = 0; i < count; ++i) out.push_back(static_cast<int>(static_cast<uint32_t>(start) + static_cast<uint32_t>(i)));
  return out;
}

}  // namespace QVLib::utility
