#include "platform/runtime_dir.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qv::platform {
namespace {

// Creates `dir` with 0700 when missing and accepts it only when it is a
// directory (not a link) owned by us that nobody else may enter.
bool EnsurePrivateDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

// True for an existing directory (not a link) of ours that others cannot
// write into: a base another user could swap our folder out of is refused.
bool IsOwnDir(const std::string& dir) {
  struct stat st{};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 0022) == 0;
}

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  struct passwd pw{};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && pw.pw_dir != nullptr &&
      pw.pw_dir[0] == '/') {
    return pw.pw_dir;
  }
  return {};
}

// mkdir -p for the levels of `dir` below `from` (which exists); the missing
// ones are made 0700, as the user's cache folder should be.
bool MakePrivateLevels(const std::string& from, const std::string& dir) {
  for (size_t at = from.size(); at < dir.size();) {
    size_t slash = dir.find('/', at);
    if (slash == std::string::npos) slash = dir.size();
    std::string level = dir.substr(0, slash);
    if (!level.empty() && ::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
    at = slash + 1;
  }
  return true;
}

}  // namespace

std::string RuntimeDir() {
  // The session's own runtime folder, when the session names one. Set but
  // unusable is an error of the session, not a reason to go elsewhere.
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') {
    std::string dir = WithSlash(xdg) + "qv";
    return EnsurePrivateDir(dir) ? dir + '/' : std::string();
  }
  // The folder the login manager makes for each user, when it is ours.
  const std::string run_user = "/run/user/" + std::to_string(::getuid());
  if (IsOwnDir(run_user)) {
    std::string dir = run_user + "/qv";
    if (EnsurePrivateDir(dir)) return dir + '/';
  }
  // Else a private folder in the user's own cache, never a shared and
  // guessable path such as /tmp/qv-<uid>, which another user could take first.
  std::string cache;
  if (const char* xdg_cache = std::getenv("XDG_CACHE_HOME"); xdg_cache != nullptr && xdg_cache[0] == '/') {
    cache = xdg_cache;
  } else {
    std::string home = HomeDir();
    if (home.empty()) return {};
    cache = WithSlash(home) + ".cache";
  }
  if (!MakePrivateLevels("/", cache)) return {};
  std::string dir = WithSlash(cache) + "qv-runtime";
  return EnsurePrivateDir(dir) ? dir + '/' : std::string();
}
std::string ObjectFileName(std::string_view kind, std::string_view name, size_t max_len) {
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
  const size_t kMaxName = max_len < 40 ? 40 : max_len;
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
