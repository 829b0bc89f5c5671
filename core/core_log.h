// Log file names and tags of the core managers. They are objects, not
// literals, so that the log facade's string parameters cost no construction
// per line; they are defined before the managers, so they outlive them.
#pragma once

#include <cstdint>
#include <string>

namespace qv::core {

extern const std::string kCoreLog;        // "QVCore.txt"
extern const std::string kModuleNoteLog;  // "QVModuleNote.txt": file and tag of the DataInit lines
extern const std::string kTagMessageManager;
extern const std::string kTagDataMgr;
extern const std::string kTagLoadModules;
extern const std::string kTagLoadModule;
extern const std::string kTagUnloadModules;

// Addresses are logged in full: a 64-bit pointer does not fit "%08x".
inline unsigned long long LogAddr(const void* p) {
  return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace qv::core
