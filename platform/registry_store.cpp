/*
 * Keeps registry-style keys and values as folders and files under one root: a hive folder, then
 * one folder per backslash-separated part of the key, each name case-folded and escaped by Encode.
 * A value is a file named '@' plus its encoded name, holding a 4-byte little-endian type followed
 * by the raw data. KeyDir turns a hive and key into a folder path that every operation starts
 * from; SetValue writes a temporary file in the key's folder and renames it over the value file,
 * so a reader sees the old or the new value. DeleteKey removes a key only when it has no subkeys,
 * DeleteTree removes it with everything below it, and neither will remove a hive.
 */
#include "platform/registry_store.h"

#include "platform/fs.h"
#include "platform/known_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qv::platform {
namespace {

// An encoded name longer than this is refused before it reaches the file system; it matches the
// usual 255-byte limit for one path component.
constexpr size_t kMaxFileName = 255;

// Case-folded, escaped file name for a key or value name. Double-byte
// characters are kept whole: their trail byte may be an ASCII letter that
// must not be folded. '/', '%', '@', NUL and a leading '.' are escaped, so a
// name never collides with "." / "..", value files ("@...") or temporary
// files (".tmp...").
std::string Encode(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // A lead byte in 0x81..0xFE is copied together with the byte after it; a lead byte at the very
    // end of the name falls through and is kept as it is.
    if (c >= 0x81 && c <= 0xFE && i + 1 < name.size()) {
      out += static_cast<char>(c);
      out += name[++i];
      continue;
    }
    // Escapes take the form %XX in uppercase hex, so "A/b" becomes "a%2Fb" and ".x" becomes
    // "%2Ex"; esc holds '%', two digits and the NUL. Because escaping can triple the length,
    // callers check the result against kMaxFileName.
    if (c == '/' || c == '%' || c == '@' || c == 0 || (c == '.' && i == 0)) {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", c);
      out += esc;
      continue;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    out += static_cast<char>(c);
  }
  return out;
}

// Since Encode escapes every '@', only value files start with '@', which keeps them apart from
// subkey folders. When the name is too long, callers report it differently: reads and deletes
// report not found, while SetValue reports an invalid name.
std::string ValueFile(const std::string& dir, std::string_view name, bool* ok) {
  std::string file = "@" + Encode(name);
  *ok = file.size() <= kMaxFileName;
  return dir + file;
}

bool IsDir(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link to a folder does not count as a key.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// With root "/r/" and key path "HKCU/a/", this creates /r, /r/HKCU and /r/HKCU/a with mode 0700;
// starting at 1 skips the leading '/'. Levels that already exist are accepted, and the final IsDir
// rejects a file or link standing at that path.
bool MakeDirs(const std::string& path) {
  // path ends in '/'; create each level.
  for (size_t pos = 1; pos < path.size(); ++pos) {
    if (path[pos] != '/') continue;
    std::string level = path.substr(0, pos);
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return IsDir(path);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is treated as a failure, which stops the loop from spinning forever.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Removes a folder and everything below it, deepest first. Writers may drop
// a temporary file in meanwhile, so a folder that is not empty yet is
// listed again a few times.
bool RemoveTree(const std::string& dir) {
  // dir must end in '/', since entry names are appended to it directly; a folder that is already
  // gone counts as removed.
  for (int attempt = 0; attempt < 5; ++attempt) {
    DIR* d = opendir(dir.c_str());
    if (!d) return errno == ENOENT;
    std::vector<std::string> subdirs, files;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      (IsDir(dir + name) ? subdirs : files).push_back(name);
    }
    closedir(d);
    for (const auto& s : subdirs) {
      if (!RemoveTree(dir + s + "/")) return false;
    }
    // Errors from unlink are ignored here; the rmdir that follows decides whether the pass
    // succeeded.
    for (const auto& f : files) unlink((dir + f).c_str());
    if (rmdir(dir.c_str()) == 0 || errno == ENOENT) return true;
    // Only a folder that is still not empty gets another pass; any other rmdir error fails at
    // once, and so does a folder still not empty after five passes.
    if (errno != ENOTEMPTY && errno != EEXIST) return false;
  }
  return false;
}

bool HasSubKeys(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    // Entries starting with '.' ('.', '..' and temporary files) and with '@' (value files) are
    // skipped; Encode escapes a leading '.', so no encoded key name can start with either
    // character. A folder that cannot be opened reports no subkeys.
    if (e->d_name[0] == '.' || e->d_name[0] == '@') continue;
    if (IsDir(dir + e->d_name)) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

RegistryStore::RegistryStore(std::string root) : root_(std::move(root)) {
  // An empty root stays empty, and KeyDir then refuses every name.
  if (!root_.empty() && root_.back() != '/') root_ += '/';
}

std::string RegistryStore::DefaultRoot() {
  std::string base;
  // On failure the root is empty, so a store built on it refuses every operation as an invalid
  // name.
  if (!GetKnownFolder(KnownFolder::kCommonAppData, false, &base)) return {};
  if (base.empty() || base.back() != '/') base += '/';
  return base + "qelvanday/QVRili/Registry/";
}

std::string RegistryStore::KeyDir(std::string_view hive, std::string_view key, bool* is_hive) const {
  // Hive folders keep their given names ("HKEY_CURRENT_USER").
  if (root_.empty() || hive.empty() || hive.size() > kMaxFileName || hive[0] == '.' ||
      hive.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return {};
  // For hive "HKEY_CURRENT_USER" and key "Software\QV", this builds root +
  // "HKEY_CURRENT_USER/software/qv/".
  std::string dir = root_ + std::string(hive) + "/";
  *is_hive = true;
  size_t start = 0;
  while (start <= key.size()) {
    size_t sep = key.find('\\', start);
    std::string_view part = key.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    // Empty parts are skipped, so "a\\b", "\a\b\" and "a\b" all map to the same folder; a key with
    // no non-empty part leaves is_hive true.
    if (!part.empty()) {
      std::string enc = Encode(part);
      if (enc.size() > kMaxFileName) return {};
      dir += enc;
      dir += '/';
      *is_hive = false;
    }
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return dir;
}

int RegistryStore::CreateKey(std::string_view hive, std::string_view key) const {
  bool is_hive = false;
  std::string dir = KeyDir(hive, key, &is_hive);
  if (dir.empty()) return kRegInvalidName;
  // MakeDirs also creates any missing levels of the root and the hive folder.
  return MakeDirs(dir) ? kRegOk : kRegIoError;
}

bool RegistryStore::KeyExists(std::string_view hive, std::string_view key) const {
  bool is_hive = false;
  std::string dir = KeyDir(hive, key, &is_hive);
  return !dir.empty() && IsDir(dir);
}

int RegistryStore::QueryValue(std::string_view hive, std::string_view key, std::string_view name,
                              RegistryValue* out) const {
  bool is_hive = false, ok = false;
  std::string dir = KeyDir(hive, key, &is_hive);
  if (dir.empty()) return kRegInvalidName;
  std::string file = ValueFile(dir, name, &ok);
  if (!ok) return kRegNotFound;
  // O_NOFOLLOW makes the open fail on a symbolic link; ENOTDIR comes back when a level of the path
  // is a file, which counts as not found.
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? kRegNotFound : kRegIoError;
  std::string bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return kRegIoError;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // A file shorter than its type header was not written by this store.
  if (bytes.size() < 4) return kRegIoError;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  // The bytes 01 00 00 00 give type 1; b[3] is widened before the 24-bit shift so the top bit
  // cannot land in the sign bit of an int.
  out->type = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  out->data = bytes.substr(4);
  return kRegOk;
}

int RegistryStore::SetValue(std::string_view hive, std::string_view key, std::string_view name,
                            const RegistryValue& value) const {
  bool is_hive = false, ok = false;
  std::string dir = KeyDir(hive, key, &is_hive);
  if (dir.empty()) return kRegInvalidName;
  std::string file = ValueFile(dir, name, &ok);
  if (!ok) return kRegInvalidName;
  // SetValue never creates the key, so its folder must already exist.
  if (!IsDir(dir)) return kRegNotFound;

  // The temporary file sits in the key's own folder so the rename stays within one folder; its
  // name starts with '.', so HasSubKeys skips it and no encoded name can equal it.
  const std::string prefix = dir + ".tmp.";
  std::string tmp;
  int fd = CreateTempFile(prefix, 0600, &tmp);
  if (fd < 0) return errno == ENOENT ? kRegNotFound : kRegIoError;
  unsigned char header[4] = {static_cast<unsigned char>(value.type), static_cast<unsigned char>(value.type >> 8),
                             static_cast<unsigned char>(value.type >> 16), static_cast<unsigned char>(value.type >> 24)};
  bool written = WriteAll(fd, reinterpret_cast<const char*>(header), 4) &&
                 WriteAll(fd, value.data.data(), value.data.size()) && fsync(fd) == 0;
  // Renamed while still locked, so a cleaner never takes it for stale.
  if (!written || rename(tmp.c_str(), file.c_str()) != 0) {
    // errno is saved before unlink and close can overwrite it.
    int e = errno;
    unlink(tmp.c_str());
    close(fd);
    return e == ENOENT ? kRegNotFound : kRegIoError;
  }
  close(fd);
  RemoveStaleTempFiles(prefix);
  return kRegOk;
}

int RegistryStore::DeleteValue(std::string_view hive, std::string_view key, std::string_view name) const {
  bool is_hive = false, ok = false;
  std::string dir = KeyDir(hive, key, &is_hive);
  if (dir.empty()) return kRegInvalidName;
  std::string file = ValueFile(dir, name, &ok);
  // A name too long to encode can never have been stored, so it is reported as not found.
  if (!ok) return kRegNotFound;
  if (unlink(file.c_str()) == 0) return kRegOk;
  return errno == ENOENT || errno == ENOTDIR ? kRegNotFound : kRegIoError;
}

int RegistryStore::DeleteKey(std::string_view hive, std::string_view key) const {
  bool is_hive = false;
  std::string dir = KeyDir(hive, key, &is_hive);
  if (dir.empty()) return kRegInvalidName;
  // Hives are never removed; a key with subkeys is refused as well, and only its values and
  // temporary files go with it.
  if (is_hive) return kRegAccessDenied;
  if (!IsDir(dir)) return kRegNotFound;
  if (HasSubKeys(dir)) return kRegAccessDenied;
  return RemoveTree(dir) ? kRegOk : kRegIoError;
}

int RegistryStore::DeleteTree(std::string_view hive, std::string_view key) const {
  bool is_hive = false;
  std::string dir = KeyDir(hive, key, &is_hive);
  if (dir.empty()) return kRegInvalidName;
  if (is_hive) return kRegAccessDenied;
  if (!IsDir(dir)) return kRegNotFound;
  // Unlike DeleteKey, this removes every subkey and value below the key.
  return RemoveTree(dir) ? kRegOk : kRegIoError;
}

}  // namespace qv::platform
