// INI profile text: lookups, listings and edits of arbitrary bytes. An edit
// that succeeds must read back as written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/profile.h"

namespace {

bool Plain(const std::string& s) {
  if (s.empty() || s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t') return false;
  if (s.front() == '"' || s.front() == '\'' || s.front() == ';' || s.front() == '[') return false;
  return s.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // The last bytes, split at NULs, name a section, a key and a value; the
  // whole input is the file.
  std::string section = "s", key = "k", value = "v";
  size_t a = input.rfind('\0');
  if (a != std::string::npos && a > 0) {
    size_t b = input.rfind('\0', a - 1);
    if (b != std::string::npos && b > 0) {
      size_t c = input.rfind('\0', b - 1);
      if (c != std::string::npos) {
        section = input.substr(c + 1, b - c - 1);
        key = input.substr(b + 1, a - b - 1);
        value = input.substr(a + 1);
      }
    }
  }
  (void)qv::platform::ProfileLookup(input, section, key);
  size_t listed = 0;
  for (const std::string& s : qv::platform::ProfileSections(input)) {
    if (++listed > 16) break;
    (void)qv::platform::ProfileKeys(input, s);
  }
  auto edited = qv::platform::ProfileEdit(input, section, key.c_str(), value.c_str());
  if (edited && Plain(section) && Plain(key) && Plain(value) && section.find(']') == std::string::npos) {
    auto back = qv::platform::ProfileLookup(*edited, section, key);
    if (!back || *back != value) __builtin_trap();
  }
  (void)qv::platform::ProfileEdit(input, section, key.c_str(), nullptr);
  (void)qv::platform::ProfileEdit(input, section, nullptr, nullptr);
  return 0;
}
