// Configuration files can hold anything: the cache parser must load any
// bytes, and a key looked up afterwards must agree with the loaded cache.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "config/config_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> cache;
  qv::config::MergeIni(text, &cache);
  for (const auto& [key, value] : cache) {
    if (qv::config::LookupIni(text, key) != value) __builtin_trap();  // one parser, one answer
    qv::config::ParseInt(value);
    qv::config::ParseUInt(value);
    qv::config::ParseDouble(value);
  }
  return 0;
}
