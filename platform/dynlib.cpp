#include "platform/dynlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include "platform/known_folders.h"

namespace qv::platform {
namespace {

thread_local std::string t_last_error;

void* Open(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    t_last_error = error != nullptr ? error : "cannot load " + path;
  }
  return library;
}

}  // namespace

void* OpenLibrary(const std::string& name) {
  t_last_error.clear();
  if (name.empty()) {
    t_last_error = "empty library name";
    return nullptr;
  }
  if (name.front() != '/') {
    // A file found beside the program is the one meant, even when it fails
    // to load: the search does not go on to a namesake elsewhere.
    const std::string dir = ProgramDirectory();
    if (!dir.empty() && access((dir + name).c_str(), F_OK) == 0) return Open(dir + name);
  }
  return Open(name);
}

void* FindSymbol(void* library, const char* symbol) {
  if (library == nullptr || symbol == nullptr) return nullptr;
  return dlsym(library, symbol);
}

void CloseLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

std::string LastLibraryError() { return t_last_error; }

}  // namespace qv::platform
