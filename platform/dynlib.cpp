#include "platform/dynlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include "platform/known_folders.h"

namespace qv::platform {

void* OpenLibrary(const std::string& path) {
  if (path.empty()) return nullptr;
  constexpr int kFlags = RTLD_NOW | RTLD_LOCAL;
  if (path.find('/') == std::string::npos) {
    std::string beside = ProgramDirectory();
    if (!beside.empty()) {
      beside += path;
      if (::access(beside.c_str(), F_OK) == 0) return ::dlopen(beside.c_str(), kFlags);
    }
  }
  return ::dlopen(path.c_str(), kFlags);
}

void* FindSymbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return ::dlsym(library, name);
}

void CloseLibrary(void* library) {
  if (library != nullptr) ::dlclose(library);
}

std::string LastLibraryError() {
  const char* e = ::dlerror();
  return e == nullptr ? std::string() : std::string(e);
}

}  // namespace qv::platform
