#include "platform/runtime_dir.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qv::platform {
namespace {

// Creates `dir` with 0700 when missing and accepts it only when it is a
// directory owned by us that nobody else may write into.
bool EnsurePrivateDir(const std::string& dir, bool strict) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::getuid()) return false;
  if (strict && (st.st_mode & 0077) != 0) return false;
  return true;
}

}  // namespace

std::string RuntimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && *xdg != '\0') {
    std::string base = xdg;
    if (base.back() != '/') base += '/';
    std::string dir = base + "qv";
    // The runtime base is the user's own; our sub-folder must be private.
    if (EnsurePrivateDir(dir, true)) return dir + '/';
    return {};
  }
  std::string dir = "/tmp/qv-" + std::to_string(::getuid());
  if (EnsurePrivateDir(dir, true)) return dir + '/';
  return {};
}

std::string ObjectFileName(std::string_view kind, std::string_view name) {
  std::string out(kind);
  out += '.';
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-' || c == '{' || c == '}';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  constexpr size_t kMaxName = 200;  // well below NAME_MAX with room for suffixes
  if (out.size() > kMaxName) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the original name
    for (unsigned char c : name) {
      h ^= c;
      h *= 1099511628211ull;
    }
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "#%016llx", static_cast<unsigned long long>(h));
    out.resize(kMaxName - 17);
    out += suffix;
  }
  return out;
}

}  // namespace qv::platform
