/*
 * Path helpers over the platform layer: named program and data folders, path string splitting,
 * file and folder operations, directory enumeration and drive lists. Input paths are passed
 * through ToSlashes, so backslashes work as separators while a double-byte character whose second
 * byte equals a backslash stays whole. GetQVPath resolves a folder number once through Resolve,
 * which may call GetQVPath again for a base folder under the same re-entrant lock. Every answer,
 * empty ones included, is kept in a process-wide map for the rest of the run. Most functions
 * return 1 for success and 0 for failure, and the Find functions append to the caller's vectors
 * rather than replacing their contents.
 */
#include "QVLib/Dir.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "QVLib/Charset.h"
#include "QVLib/StringUtility.h"
#include "QVLib/Thread.h"
#include "platform/drives.h"
#include "platform/fs.h"
#include "platform/known_folders.h"

namespace QVLib {
namespace Dir {
namespace {

// Directory names below the roots.
const char kDataRoot[] = "qelvanday/QVRili/";
// Each sub-folder name ends in "/", so it can be appended straight onto a base path that itself
// ends in "/".
const char kBin[] = "bin/";
const char kSkin[] = "Skin/";
const char kConfDefault[] = "Conf/Default/";
const char kLog[] = "Log/";
const char kRes[] = "Res/";
const char kUpdate[] = "Update/";
const char kIco[] = "ico/";
const char kModuleData[] = "ModuleData/";

using StringUtility::Str2Lower;

// "\" made "/", leaving the second bytes of double-byte characters (which
// may be 0x5C) alone.
std::string ToSlashes(std::string path) {
  // Works byte by byte. When a byte and the one after it form a double-byte character, the pair is
  // skipped as a unit, so a trailing byte equal to a backslash is never turned into "/". The
  // length of the string never changes.
  for (size_t i = 0; i < path.size(); ++i) {
    if (i + 1 < path.size() && StringUtility::IsUnicodeChar(static_cast<unsigned char>(path[i]),
                                                            static_cast<unsigned char>(path[i + 1]))) {
      ++i;
    } else if (path[i] == '\\') {
      path[i] = '/';
    }
  }
  return path;
}

// Removes every trailing separator after normalising, so "/a/b//" becomes "/a/b". A path made only
// of separators, such as "\\", collapses to "/" rather than to nothing, and an empty input stays
// empty.
std::string StripTrailingSlashes(const std::string& path) {
  std::string p = ToSlashes(path);
  while (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty() && !path.empty()) p.push_back('/');  // the root itself
  return p;
}

// Compares after Str2Lower on both sides; IsExistFile uses it to match short paths against the
// drive list.
bool EqualsNoCase(const std::string& a, const std::string& b) { return Str2Lower(a) == Str2Lower(b); }

// Windows-style wildcard match ("*" any run, "?" one byte), ASCII case ignored.
bool WildcardMatch(const std::string& pattern, const std::string& name) {
  // The two match-all patterns return at once, which is also why a name with no dot at all matches
  // "*.*".
  if (pattern == "*.*" || pattern == "*") return true;
  const std::string p = Str2Lower(pattern);
  const std::string n = Str2Lower(name);
  // Greedy matching with one backtrack point: star remembers the last "*" seen and mark the name
  // position where it was tried. On a mismatch the star takes one more byte. For "*.txt" against
  // "a.b.txt", the star first takes nothing and fails at "a", then it grows until ".txt" lines up
  // with the end of the name.
  size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// Entries of `dir` (separators normalised), hidden ones only when asked.
bool ListEntries(const std::string& dir, int include_hidden, std::vector<qv::platform::DirEntry>* out) {
  // An empty name fails at once; that is how ClearDir, DeleteDir and the Find functions turn an
  // empty argument into 0.
  if (dir.empty()) return false;
  std::vector<qv::platform::DirEntry> all;
  if (!qv::platform::ListDirectory(ToSlashes(dir), &all)) return false;
  for (auto& e : all) {
    // Hidden entries are dropped unless include_hidden is non-zero. The rest are moved into out,
    // which is appended to, not cleared.
    if (e.hidden && include_hidden == 0) continue;
    out->push_back(std::move(e));
  }
  return true;
}

// Returns the text from the last dot, dot included ("a.b.c" gives ".c"), or an empty string when
// there is no dot. The callers pass bare entry names, so no separator check is made.
std::string ExtensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Succeeds when the path already exists in any form, an existing file of that name included, or
// when MakeDir builds it.
bool EnsureDirectory(const std::string& dir) { return IsExistFile(dir) != 0 || MakeDir(dir) != 0; }

// The argument must not be empty, because back() is read; ShellFolder checks for this before
// calling.
std::string WithSlash(const std::string& folder) { return folder.back() == '/' ? folder : folder + "/"; }

std::string ShellFolder(qv::platform::KnownFolder folder) {
  std::string path;
  // A failed lookup or an empty answer gives an empty string, which GetQVPath then treats as
  // unresolvable.
  if (!qv::platform::GetKnownFolder(folder, /*create=*/true, &path) || path.empty()) return std::string();
  return WithSlash(path);
}

// A directory under `base` + `sub` (base ending in "/"), created when missing.
std::string Below(Path_Type base_type, const char* sub) {
  // The base comes through GetQVPath, so it is cached too. An unresolvable base makes this folder
  // unresolvable as well, and nothing is created.
  std::string base = GetQVPath(base_type);
  if (base.empty()) return std::string();
  std::string dir = base + sub;
  // A directory that cannot be created resolves to an empty string, and that empty answer is
  // cached like any other.
  return EnsureDirectory(dir) ? dir : std::string();
}

// `leaf` under the data root of common application data `appdata` (ending in
// "/"); only the data root is created.
std::string UnderDataRoot(const std::string& appdata, const char* leaf) {
  // Only the data root is created here; the leaf is appended without being made.
  if (appdata.empty()) return std::string();
  std::string root = appdata + kDataRoot;
  return EnsureDirectory(root) ? root + leaf : std::string();
}

std::string Resolve(Path_Type type) {
  using qv::platform::KnownFolder;
  // Any number without a case, including a value cast from outside the enumeration, falls to the
  // default branch and resolves to an empty string.
  switch (static_cast<int>(type)) {
    case PATH_COMMON_APPDATA:
      return ShellFolder(KnownFolder::kCommonAppData);
    case PATH_WINDOWS:
      return ShellFolder(KnownFolder::kWindows);
    case PATH_SYSTEM:
      return ShellFolder(KnownFolder::kSystem);
    case PATH_PROGRAM_FILES:
      return ShellFolder(KnownFolder::kProgramFiles);
    case PATH_DESKTOP:
      return ShellFolder(KnownFolder::kDesktop);
    case PATH_TEMP:
      return qv::platform::TempPath() + "/";
    case PATH_APP:
      return qv::platform::ProgramDirectory();
    case PATH_DATA:
      return Below(PATH_COMMON_APPDATA, kDataRoot);
    case PATH_APP_BIN:
      return Below(PATH_APP, kBin);
    case PATH_APP_SKIN:
      return Below(PATH_APP, kSkin);
    case PATH_CONF_DEFAULT:
      return UnderDataRoot(GetQVPath(PATH_COMMON_APPDATA), kConfDefault);
    case PATH_LOG:
      return UnderDataRoot(GetQVPath(PATH_COMMON_APPDATA), kLog);
    case PATH_RES:
      return Below(PATH_DATA, kRes);
    case PATH_UPDATE:
      return Below(PATH_DATA, kUpdate);
    case PATH_ICO:
      return Below(static_cast<Path_Type>(109), kIco);
    case PATH_MODULE_DATA:
      return Below(PATH_DATA, kModuleData);
    case PATH_CONF:
      // Read from the folder itself rather than through the cached value 0.
      return UnderDataRoot(ShellFolder(KnownFolder::kCommonAppData), kConfDefault);
    default:  // 105, 109 and unknown values have no resolution
      return std::string();
  }
}

// The re-entrant lock guards the map from type number to resolved path. Entries are only ever
// added to it, never changed or removed.
struct PathCache {
  Thread::CBaseCrititalSection lock;
  std::map<int, std::string> paths;
};

// Never destroyed: libraries unloading late may still resolve paths.
PathCache& Cache() {
  // The local static is initialised only once, even when several threads make the first call at
  // the same time.
  static PathCache* cache = new PathCache;
  return *cache;
}

}  // namespace

int GetQVPath(Path_Type type, std::string& path) {
  PathCache& cache = Cache();
  std::string result;
  {
    Thread::CAutoCrititalSection guard(&cache.lock);
    // A miss resolves and stores the answer even when it is empty. An unresolvable number is
    // therefore never retried, and a resolved folder that is later deleted is not created again.
    auto it = cache.paths.find(static_cast<int>(type));
    if (it == cache.paths.end()) {
      // Resolve may call GetQVPath for its base; the lock is re-entrant.
      std::string resolved = Resolve(type);
      it = cache.paths.emplace(static_cast<int>(type), std::move(resolved)).first;
    }
    // Copied while the guard is held, so the caller's string is written only after the lock is
    // released.
    result = it->second;
  }
  // On failure the caller's path is left exactly as it was.
  if (result.empty()) return 0;
  path = std::move(result);
  return 1;
}

// An empty result means the folder could not be resolved.
std::string GetQVPath(Path_Type type) {
  std::string path;
  GetQVPath(type, path);
  return path;
}

// Read from the platform on the first call and kept for the life of the process.
std::string GetCurrentPath() {
  static const std::string path = qv::platform::ProgramDirectory();
  return path;
}

// Normalises the separators and ensures there is a trailing "/": "a\\b" gives "a/b/", and an empty
// input gives "/".
std::string ConfirmDirectory(const std::string& dir) {
  std::string out = ToSlashes(dir);
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

std::string FixSaveFileName(const std::string& name) {
  // Replaced in UTF-16 so that a double-byte character whose second byte is
  // a backslash or a vertical bar stays whole.
  std::wstring wide = Charset::String2WString(name);
  for (wchar_t& c : wide) {
    // Each UTF-16 unit found among the nine listed characters becomes "-"; everything else, "&"
    // included, passes through unchanged.
    if (std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) c = L'-';
  }
  return Charset::WString2String(wide);
}

int MakeDir(const std::string& path) {
  // Paths shorter than two bytes are refused, so "a" gives 0. This also keeps the read of p[0]
  // below in range, since ToSlashes keeps the length.
  if (path.size() < 2) return 0;
  if (IsExistFile(path)) return 1;
  std::vector<std::string> parts;
  const std::string p = ToSlashes(path);
  StringUtility::Tokenize(p, "/", parts);
  // Every level is created, starting below the root for an absolute path.
  std::string current = p[0] == '/' ? "/" : "";
  for (const std::string& part : parts) {
    current += part;
    bool exists = false;
    if (!qv::platform::CreateDirectory(current, &exists) && !exists) return 0;
    current += '/';
  }
  return 1;
}

int IsCanCreateFile(const std::string& dir) {
  // The result of MakeDir is ignored. Only whether a file can be created in the directory, checked
  // with a trailing "/" added, decides the answer.
  MakeDir(dir);
  return qv::platform::CanCreateFileIn(ConfirmDirectory(dir)) ? 1 : 0;
}

// Always returns 1. dir keeps its trailing "/" and is empty when the path has no separator;
// "a\\b\\c" gives "a/b/".
int GetFilePath(const std::string& path, std::string& dir) {
  std::string p = ToSlashes(path);
  size_t slash = p.rfind('/');
  dir = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
  return 1;
}

// Always returns 1. The name is everything after the last separator, so a path ending in "/" gives
// an empty name.
int GetShortFileName(const std::string& path, std::string& name) {
  std::string p = ToSlashes(path);
  size_t slash = p.rfind('/');
  name = slash == std::string::npos ? p : p.substr(slash + 1);
  return 1;
}

// Works on the raw string without looking for separators, so "/d.x/noext" gives ".x/noext". On
// failure ext is not touched.
int GetFileExtension(const std::string& path, std::string& ext) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return 0;
  ext = path.substr(dot);
  return 1;
}

// Needs a separator with a dot after it. "/d/x.tar.gz" gives "x.tar", cut at the last dot, while a
// bare "x.dat" fails because it has no separator. BuildLine fills the log line's name field
// through this function.
int GetFileNameWithoutExtension(const std::string& path, std::string& name) {
  std::string p = ToSlashes(path);
  size_t slash = p.rfind('/');
  size_t dot = p.rfind('.');
  if (slash == std::string::npos || dot == std::string::npos || dot < slash) return 0;
  name = p.substr(slash + 1, dot - slash - 1);
  return 1;
}

// Replaces everything from the last dot to the end. An ext with no dot anywhere gets one added in
// front, so "txt" and ".ini" both work. A path with no dot is left unchanged, and the call returns
// 0.
int ChangeFileExtension(std::string& path, const std::string& ext) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return 0;
  std::string e = ext.find('.') == std::string::npos ? "." + ext : ext;
  path = path.substr(0, dot) + e;
  return 1;
}

int IsSubDir(const std::string& dir, const std::string& other) {
  if (dir.empty() || other.empty()) return 0;
  // Both sides get a trailing slash, and other must then occur anywhere in dir. "/a/b/c/" contains
  // "/a/b/", but "/a/bc/" does not, so a shared name prefix is not taken for a parent.
  return ConfirmDirectory(dir).find(ConfirmDirectory(other)) != std::string::npos ? 1 : 0;
}

int IsExistFile(const std::string& path) {
  if (path.empty()) return 0;
  // Trailing separators are stripped first, so "d/", "d\\" and "d" all test the same entry.
  std::string p = StripTrailingSlashes(path);
  // A result of at most three bytes, such as "/", is first compared without case against the
  // hard-disk list, before the plain existence check.
  if (p.size() <= 3) {
    std::vector<std::string> disks;
    GetHarddiskList(disks);
    for (const std::string& d : disks) {
      if (EqualsNoCase(d, p)) return 1;
    }
  }
  return qv::platform::EntryExists(p) ? 1 : 0;
}

namespace {
// Shared by the attribute queries: an empty path or a failed lookup makes each of them return 0.
bool Info(const std::string& path, qv::platform::FileInfo* info) {
  return !path.empty() && qv::platform::GetFileInfo(ToSlashes(path), info);
}
}  // namespace

int IsDirectory(const std::string& path) {
  qv::platform::FileInfo info;
  return Info(path, &info) && info.is_dir ? 1 : 0;
}

int IsAttrHidden(const std::string& path) {
  qv::platform::FileInfo info;
  return Info(path, &info) && info.hidden ? 1 : 0;
}

int IsAttrReadOnly(const std::string& path) {
  qv::platform::FileInfo info;
  return Info(path, &info) && info.read_only ? 1 : 0;
}

int IsAttrSystem(const std::string& path) {
  qv::platform::FileInfo info;
  return Info(path, &info) && info.system ? 1 : 0;
}

// size is written only on success; after a failure it keeps the caller's value.
int GetFileSize(const std::string& path, double& size) {
  if (path.empty()) return 0;
  qv::platform::FileInfo info;
  if (!qv::platform::GetFileInfo(StripTrailingSlashes(path), &info)) return 0;
  size = static_cast<double>(info.size);
  return 1;
}

int RemoveFile(const std::string& path) {
  const std::string p = ToSlashes(path);
  qv::platform::FileInfo info;
  // A link's own permissions do not matter; never change its target's.
  if (Info(p, &info) && info.read_only && !info.is_symlink) qv::platform::ClearReadOnly(p);
  return qv::platform::RemoveFile(p) ? 1 : 0;
}

int RemoveFile2Recycle(const std::string& path) {
  // Returns 1 whatever happens, including for a missing path; the outcome of the move is not
  // looked at.
  if (!path.empty()) qv::platform::MoveToTrash(StripTrailingSlashes(path));
  return 1;
}

int CopyDir(const std::string& from, const std::string& to) {
  return qv::platform::CopyTree(ToSlashes(from), ToSlashes(to)) ? 1 : 0;
}

int CopyFileA(const std::string& from, const std::string& to, int bFailIfExists) {
  return qv::platform::CopyFile(ToSlashes(from), ToSlashes(to), bFailIfExists != 0) ? 1 : 0;
}

int MoveFileA(const std::string& from, const std::string& to) {
  return qv::platform::MoveFile(ToSlashes(from), ToSlashes(to)) ? 1 : 0;
}

// The new name is placed in the source's own directory, taken with its separators normalised.
// "d\\a.txt" renamed to "z.txt" therefore goes to "d/z.txt".
int RenameFile(const std::string& path, const std::string& new_name) {
  std::string dir;
  GetFilePath(path, dir);
  return MoveFileA(path, dir + new_name);
}

// Hidden files are included, and only files directly inside dir are touched. An empty ext matches
// every file. Removal stops at the first file that cannot be removed, and the files already
// removed stay gone.
int ClearDir(const std::string& dir, const std::string& ext) {
  std::vector<std::string> files;
  if (dir.empty() || !FindFiles(files, dir, ext, 1)) return 0;
  for (const std::string& f : files) {
    if (!qv::platform::RemoveFile(f)) return 0;
  }
  return 1;
}

int DeleteDir(const std::string& dir) {
  // The directory is emptied from the bottom up: first its own files through ClearDir, then each
  // subfolder, then the folder itself, which must be empty by then. Any failure returns 0 at once
  // and leaves the rest in place.
  if (dir.empty() || !ClearDir(dir, "")) return 0;
  std::vector<qv::platform::DirEntry> entries;
  if (!ListEntries(dir, 1, &entries)) return 0;
  const std::string base = ConfirmDirectory(dir);
  for (const auto& e : entries) {
    if (!e.is_dir) continue;
    // A link to a directory goes; what it points to stays.
    bool ok = e.is_symlink ? qv::platform::RemoveFile(base + e.name) : DeleteDir(base + e.name + "/") != 0;
    if (!ok) return 0;
  }
  return qv::platform::RemoveDirectory(StripTrailingSlashes(dir)) ? 1 : 0;
}

int FindFiles(std::vector<std::string>& files, const std::string& dir, const std::string& ext,
              int bIncludeHidden) {
  // The extension is made to start with a dot: "txt" and ".txt" both become ".txt". An empty one
  // becomes ".*", which WildcardMatch treats as match-all, so files without a dot are listed too.
  std::string e = ext.empty() ? ".*" : ext[0] == '.' ? ext : "." + ext;
  std::vector<qv::platform::DirEntry> entries;
  if (!ListEntries(dir, bIncludeHidden, &entries)) return 0;
  const std::string base = ConfirmDirectory(dir);
  for (const auto& entry : entries) {
    if (!entry.is_dir && WildcardMatch("*" + e, entry.name)) files.push_back(base + entry.name);
  }
  return 1;
}

int FindFiles(std::vector<std::string>& files, const std::string& dir, const std::vector<std::string>& exts,
              int bIncludeHidden) {
  // An empty list means every file. Otherwise each file's extension, taken from its last dot with
  // the dot included, is compared without case against every wanted entry. The wanted values
  // therefore need their dot: ".TXT" matches "a.txt", but "txt" does not.
  if (exts.empty()) return FindFiles(files, dir, std::string(), bIncludeHidden);
  std::vector<qv::platform::DirEntry> entries;
  if (!ListEntries(dir, bIncludeHidden, &entries)) return 0;
  const std::string base = ConfirmDirectory(dir);
  for (const auto& entry : entries) {
    if (entry.is_dir) continue;
    const std::string ext = Str2Lower(ExtensionOf(entry.name));
    for (const std::string& wanted : exts) {
      if (Str2Lower(wanted) == ext) {
        files.push_back(base + entry.name);
        break;
      }
    }
  }
  return 1;
}

int FindDirs(std::vector<std::string>& dirs, const std::string& dir, int bIncludeHidden) {
  std::vector<qv::platform::DirEntry> entries;
  if (!ListEntries(dir, bIncludeHidden, &entries)) return 0;
  // Unlike the other listings, this appends "/" without checking, so a dir given as "/t/" yields
  // "/t//sub/".
  const std::string base = ToSlashes(dir) + "/";
  for (const auto& entry : entries) {
    if (entry.is_dir) dirs.push_back(base + entry.name + "/");
  }
  return 1;
}

int FindAllFiles(std::vector<std::string>& files, const std::string& dir, const std::string& ext,
                 int bIncludeHidden) {
  if (!FindFiles(files, dir, ext, bIncludeHidden)) return 0;
  std::vector<qv::platform::DirEntry> entries;
  // Files at this level follow the hidden flag, but subfolders are listed with hidden ones
  // included. Hidden folders are therefore searched, even though hidden files in them are still
  // skipped.
  if (!ListEntries(dir, 1, &entries)) return 0;
  const std::string base = ConfirmDirectory(dir);
  for (const auto& entry : entries) {
    // Links are not followed: a link to a parent would never end.
    if (entry.is_dir && !entry.is_symlink && !FindAllFiles(files, base + entry.name + "/", ext, bIncludeHidden))
      return 0;
  }
  return 1;
}

namespace {

// Shared body of FindDirAndFile and FindAllDirAndFile. Here the wanted extensions are compared
// without their dot, so "DAT" and "dat" both match "c.dat". A file with no dot matches a wanted
// empty string, and an empty exts list matches no file at all.
int DirAndFile(std::vector<std::string>& dirs, std::vector<std::string>& files, const std::string& dir,
               const std::vector<std::string>& exts, int include_hidden, bool recursive) {
  std::vector<qv::platform::DirEntry> entries;
  if (!ListEntries(dir, include_hidden, &entries)) return 0;
  const std::string base = ConfirmDirectory(dir);
  for (const auto& entry : entries) {
    if (entry.is_dir) {
      if (!recursive) {
        dirs.push_back(base + entry.name + "/");
        continue;
      }
      // In recursive mode the subfolder path is the normalised dir with "/" appended; the flat
      // case builds it with ConfirmDirectory.
      const std::string sub = ToSlashes(dir) + "/" + entry.name + "/";
      dirs.push_back(sub);
      // Links are listed but not followed: a link to a parent would never end.
      if (!entry.is_symlink && !DirAndFile(dirs, files, sub, exts, include_hidden, true)) return 0;
      continue;
    }
    std::string ext = ExtensionOf(entry.name);
    if (!ext.empty()) ext.erase(0, 1);
    ext = Str2Lower(ext);
    for (const std::string& wanted : exts) {
      if (Str2Lower(wanted) == ext) {
        files.push_back(base + entry.name);
        break;
      }
    }
  }
  return 1;
}

}  // namespace

int FindDirAndFile(std::vector<std::string>& dirs, std::vector<std::string>& files, const std::string& dir,
                   const std::vector<std::string>& exts, int bIncludeHidden) {
  return DirAndFile(dirs, files, dir, exts, bIncludeHidden, false);
}

int FindAllDirAndFile(std::vector<std::string>& dirs, std::vector<std::string>& files, const std::string& dir,
                      const std::vector<std::string>& exts, int bIncludeHidden) {
  return DirAndFile(dirs, files, dir, exts, bIncludeHidden, true);
}

int GetDiskNames(std::vector<std::string>& names) {
  for (const auto& d : qv::platform::ListDrives()) {
    // Lists only fixed drives, adding a trailing "/" to each, and appends them to names.
    if (d.kind == qv::platform::DriveKind::kFixed) names.push_back(WithSlash(d.mount_point));
  }
  return 1;
}

namespace {
// A drive counts as removable when it is not fixed or when it is attached over USB, so a fixed USB
// disk goes on the removable list.
bool IsRemoval(const qv::platform::Drive& d) { return d.kind != qv::platform::DriveKind::kFixed || d.usb; }
}  // namespace

int GetRemovalHarddiskList(std::vector<std::string>& drives) {
  for (const auto& d : qv::platform::ListDrives()) {
    if (IsRemoval(d)) drives.push_back(d.mount_point);
  }
  return 1;
}

int GetHarddiskList(std::vector<std::string>& drives) {
  std::vector<std::string> found;
  for (const auto& d : qv::platform::ListDrives()) {
    if (!IsRemoval(d)) found.push_back(d.mount_point);
  }
  // Sorted before appending, so the new entries are in order whatever order the platform returns
  // them in. The mount points get no added slash.
  std::sort(found.begin(), found.end());
  drives.insert(drives.end(), found.begin(), found.end());
  return 1;
}

int GetLargestFreeBytesDisk(std::string& path) {
  std::vector<std::string> names;
  GetDiskNames(names);
  uint64_t best = 0;
  std::string best_name;
  for (const std::string& name : names) {
    qv::platform::SpaceInfo space;
    // Only a strictly larger free count replaces the current best, so on a tie the first drive is
    // kept.
    if (qv::platform::GetSpaceInfo(name, &space) && space.free > best) {
      best = space.free;
      best_name = name;
    }
  }
  // When no drive reports free space above zero, path is left alone and 0 is returned.
  if (best == 0) return 0;
  path = best_name;
  return 1;
}

}  // namespace Dir
}  // namespace QVLib
