#include "platform/dynlib.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/known_folders.h"

namespace qv::platform {
namespace {

thread_local std::string t_last_error;

bool ReadAt(int fd, void* out, size_t size, off_t at) {
  return ::pread(fd, out, size, at) == static_cast<ssize_t>(size);
}

// The loader maps a library's segments straight from the file: a segment
// past the end of a truncated file gives SIGBUS on first touch, inside the
// loader, and takes the whole process down. Such a file is refused here with
// a reason; anything that is not an ELF object of this machine's class is
// left to the loader, which refuses it safely with its own message.
bool SegmentsWithinFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // the loader says why
  bool ok = true;
  const char* why = nullptr;
  struct stat st{};
  ElfW(Ehdr) header{};
  constexpr unsigned char kOwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  // A file shorter than the header is refused by the loader before it maps
  // anything.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAt(fd, &header, sizeof header, 0) &&
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == kOwnClass) {
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t table_end = static_cast<uint64_t>(header.e_phoff) + uint64_t{header.e_phnum} * header.e_phentsize;
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phoff > size || table_end > size) {
      ok = false;
      why = "program headers lie beyond the end of the file (truncated?)";
    } else {
      std::vector<ElfW(Phdr)> segments(header.e_phnum);
      if (!segments.empty() && !ReadAt(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)), header.e_phoff)) {
        ok = false;
        why = "cannot read the program headers";
      }
      for (const ElfW(Phdr)& seg : segments) {
        if (!ok) break;
        if (seg.p_type == PT_LOAD && (seg.p_offset > size || seg.p_filesz > size - seg.p_offset)) {
          ok = false;
          why = "a loadable segment lies beyond the end of the file (truncated?)";
        }
      }
    }
  }
  ::close(fd);
  if (!ok) t_last_error = path + ": " + why;
  return ok;
}

void* Open(const std::string& path) {
  if (path.find('/') != std::string::npos && !SegmentsWithinFile(path)) return nullptr;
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
