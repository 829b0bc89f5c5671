// CppSQLite3Binary decoding of arbitrary text (as read back from a database),
// and the encoding of arbitrary bytes, which must decode to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QVLib/SQLite3.h"

using namespace QVLib::SQLITE3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // ends at the first NUL when read as text
  try {
    CppSQLite3Binary bin;
    bin.setEncoded(reinterpret_cast<const unsigned char*>(text.c_str()));
    bin.getBinaryLength();
    bin.getEncoded();  // re-encoding what decoded must fit its buffer
    bin.getBinary();
  } catch (const CppSQLite3Exception&) {
  }

  CppSQLite3Binary enc;
  enc.setBinary(data, static_cast<int>(size));
  std::string encoded(reinterpret_cast<const char*>(enc.getEncoded()));
  if (encoded.find('\'') != std::string::npos) std::abort();
  CppSQLite3Binary dec;
  dec.setEncoded(reinterpret_cast<const unsigned char*>(encoded.c_str()));
  if (dec.getBinaryLength() != static_cast<int>(size)) std::abort();
  if (size > 0 && std::memcmp(dec.getBinary(), data, size) != 0) std::abort();
  return 0;
}
