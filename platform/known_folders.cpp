/*
 * Resolves folder paths from environment variables, the password database and /proc. Relative
 * overrides are made absolute against the current directory, and trailing slashes are stripped.
 * GetKnownFolder picks a path through FolderPath and can create it with its parents through
 * EnsureDirectory. TempPath and ProgramDirectory instead end their results in exactly one slash.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qv::platform {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// Stops at one character, so "/" and "///" both give "/", while "/a//" gives "/a".
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string HomeDirectory() {
  std::string home = Env("HOME");
  // HOME counts only when it is absolute; otherwise the password entry of the real user is used,
  // and an entry not fitting the 16 KiB buffer gives an empty result.
  if (!home.empty() && home[0] == '/') return StripTrailingSlashes(home);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] == '/') {
    return StripTrailingSlashes(result->pw_dir);
  }
  return std::string();
}

// Creates `path` and its missing parents with `mode`; true when it is a
// directory after.
bool EnsureDirectory(const std::string& path, mode_t mode) {
  struct stat st{};
  // An existing path succeeds only when it is a directory; nothing is created over a file.
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Makes each prefix ending before a slash, then the whole path; "/a/b" tries "/a", then "/a/b".
  // EEXIST is accepted, so the final stat checks that the result really is a directory.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FolderPath(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::kCommonAppData: {
      std::string v = Env("QV_COMMON_APPDATA");
      if (!v.empty()) {
        if (v[0] != '/') {
          std::string cwd = CurrentDirectory();
          if (cwd.empty()) return std::string();
          v = cwd + "/" + v;
        }
        return StripTrailingSlashes(v);
      }
      v = Env("XDG_DATA_HOME");
      if (!v.empty() && v[0] == '/') return StripTrailingSlashes(v);
      std::string home = HomeDirectory();
      return home.empty() ? std::string() : home + "/.local/share";
    }
    case KnownFolder::kWindows:
      return "/etc";
    case KnownFolder::kSystem:
      return "/usr/lib";
    case KnownFolder::kProgramFiles:
      return "/opt";
    case KnownFolder::kDesktop: {
      std::string v = Env("XDG_DESKTOP_DIR");
      if (!v.empty() && v[0] == '/') return StripTrailingSlashes(v);
      std::string home = HomeDirectory();
      return home.empty() ? std::string() : home + "/Desktop";
    }
  }
  // Reached only for values outside the enum.
  return std::string();
}

}  // namespace

bool GetKnownFolder(KnownFolder folder, bool create, std::string* path) {
  std::string p = FolderPath(folder);
  if (p.empty()) return false;
  // The data home holds the user's own files: private, as the XDG rules
  // ask. The desktop is the user's to show.
  if (create && !EnsureDirectory(p, folder == KnownFolder::kDesktop ? 0777 : 0700)) return false;
  // A null path lets a caller only check for the folder or create it.
  if (path != nullptr) *path = std::move(p);
  return true;
}

std::string TempPath() {
  std::string tmp = Env("TMPDIR");
  // A relative TMPDIR is ignored, not resolved.
  if (tmp.empty() || tmp[0] != '/') tmp = "/tmp";
  tmp = StripTrailingSlashes(tmp);
  return tmp == "/" ? tmp : tmp + "/";
}

std::string ProgramFilePath() {
  std::vector<char> buf(4096);
  for (;;) {
    // readlink neither terminates nor reports truncation, so a result that fills the buffer is
    // retried with a doubled buffer until it passes 1 MiB.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    if (buf.size() > (1u << 20)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

std::string ProgramDirectory() {
  std::string dir = Env("QV_APP_DIR");
  if (dir.empty()) {
    std::string exe = ProgramFilePath();
    size_t slash = exe.rfind('/');
    // This case also covers an empty path from a failed readlink.
    if (slash == std::string::npos) return std::string();
    return exe.substr(0, slash + 1);
  }
  if (dir[0] != '/') {
    std::string cwd = CurrentDirectory();
    if (cwd.empty()) return std::string();
    dir = cwd + "/" + dir;
  }
  dir = StripTrailingSlashes(dir);
  return dir == "/" ? dir : dir + "/";
}

std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE only means the buffer was too small; any other error, such as a removed directory,
    // gives an empty result.
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

}  // namespace qv::platform
