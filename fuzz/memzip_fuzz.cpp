// Memzip::UnCompress of arbitrary bytes into buffers of several capacities
// (each exactly sized, so any overrun is caught): a result of ZIP_OK must
// report a length within the capacity, and all capacities that succeed must
// give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "QVLib/Zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<unsigned char> first;
  bool have_first = false;
  for (unsigned long capacity : {0ul, 1ul, 64ul, 4096ul, 1ul << 16}) {
    std::vector<unsigned char> out(capacity);
    unsigned long len = capacity;
    QVLib::ZIP_RESULT r = QVLib::Memzip::UnCompress(out.data(), len, data, size);
    if (r < QVLib::ZIP_MEM_ERROR || r > QVLib::ZIP_OK) __builtin_trap();
    if (r != QVLib::ZIP_OK) {
      if (len != 0) __builtin_trap();
      continue;
    }
    if (len > capacity) __builtin_trap();
    out.resize(len);
    if (have_first && out != first) __builtin_trap();
    first = out;
    have_first = true;
  }
  return 0;
}
