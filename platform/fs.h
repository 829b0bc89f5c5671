// File-system calls: attributes, directories, copies, moves, the trash.
//
// Thread contract: any thread; nothing is cached. Paths are byte strings passed
// to the kernel unchanged (no character-set conversion).
//
// Windows attributes map as follows: hidden = the name starts with "."
// (other than "." and ".."); read-only = the owner has no write permission;
// system = neither a regular file, a directory nor a link (devices, pipes,
// sockets). Like Windows, RemoveFile refuses a read-only file until
// ClearReadOnly is called.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/export.h"

namespace qv::platform {

struct FileInfo {
  bool is_dir = false;      // a directory, or a link to one
  bool is_symlink = false;  // the entry itself is a symbolic link
  bool hidden = false;
  bool read_only = false;
  bool system = false;
  uint64_t size = 0;        // bytes of a regular file; 0 for anything else
};

// Attributes of the entry, following links; a dangling link reports the link
// itself. False when there is no such entry.
QV_EXPORT bool GetFileInfo(const std::string& path, FileInfo* info);

// What a cache of a file's contents compares to know that the file has not
// changed: its identity, size and times (links followed). A missing file is
// a stamp of its own. `settled` is false while the last change is younger
// than a second: another change within the file system's time-stamp
// granularity could leave every field as it was, so such a stamp proves
// nothing and what was read under it must not be kept.
struct FileStamp {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool settled = true;

  bool SameAs(const FileStamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified_ns == o.modified_ns && changed_ns == o.changed_ns;
  }
};
QV_EXPORT FileStamp GetFileStamp(const std::string& path);

// Creates an empty file with mode 0600 unless the name is taken (an existing
// file is left as it is). False when neither holds.
QV_EXPORT bool CreatePrivateFile(const std::string& path);

// True when an entry of that name exists (links are not followed).
QV_EXPORT bool EntryExists(const std::string& path);

// Creates one directory, mode 0700: the folders this system makes hold the
// user's notes, settings and logs. `already_exists` is set when the call
// failed only because the name was taken.
QV_EXPORT bool CreateDirectory(const std::string& path, bool* already_exists);
QV_EXPORT bool RemoveDirectory(const std::string& path);  // empty directories only
// Removes a file or a link (never what a link points to). Fails on
// directories and on read-only files.
QV_EXPORT bool RemoveFile(const std::string& path);
// Gives the owner write permission back.
QV_EXPORT bool ClearReadOnly(const std::string& path);

// Copies a file's bytes and permission bits. The copy is written beside the
// target and renamed over it, so a failed copy never leaves a half-written
// target. With `fail_if_exists` an existing target is left alone and the
// call fails.
QV_EXPORT bool CopyFile(const std::string& from, const std::string& to, bool fail_if_exists);
// Renames a file or directory; fails when the target exists. A file is moved
// across file systems by copy and delete; a directory is not.
QV_EXPORT bool MoveFile(const std::string& from, const std::string& to);
// Copies a file or a whole directory tree, replacing files of the same name.
// When `to` is an existing directory the source is copied into it under its
// own name, else `to` becomes the copy. Links are copied as links.
QV_EXPORT bool CopyTree(const std::string& from, const std::string& to);
// Moves a file or directory to the user's trash ($XDG_DATA_HOME/Trash, the
// freedesktop.org layout), from where a file manager can restore it. Where
// the trash lies on another file system the entry is deleted for good.
QV_EXPORT bool MoveToTrash(const std::string& path);

// True when a new file can be created in `dir`: creates a uniquely named empty
// file there and removes it again. Existing files are never touched.
QV_EXPORT bool CanCreateFileIn(const std::string& dir);

struct DirEntry {
  std::string name;
  bool is_dir = false;      // a directory, or a link to one
  bool is_symlink = false;
  bool hidden = false;
};

// The entries of a directory except "." and "..", in the order the file
// system gives them. False when the directory cannot be opened.
QV_EXPORT bool ListDirectory(const std::string& dir, std::vector<DirEntry>* entries);

struct SpaceInfo {
  uint64_t available = 0;  // to this user
  uint64_t total = 0;
  uint64_t free = 0;       // in all, reserved blocks included
};
QV_EXPORT bool GetSpaceInfo(const std::string& path, SpaceInfo* info);

// Replaces the whole file: the bytes go to a temporary file beside it, which
// is flushed to disk and renamed over `path` (a symbolic link is written
// through). An existing file keeps its permissions; a new one is made 0600.
// True on success; on failure the old file is untouched. Temporaries that
// killed writers left beside the file are removed.
QV_EXPORT bool WriteFileAtomically(const std::string& path, std::string_view bytes);

// Temporary files for replace-by-rename: `prefix` + 16 random hex digits,
// created exclusively with `mode` (a name already taken is never opened;
// another is drawn) and locked (flock) until the descriptor is closed, so
// that a temporary nobody holds is known to be stale. Returns the descriptor
// (the caller renames before closing) or -1 with errno set.
QV_EXPORT int CreateTempFile(const std::string& prefix, unsigned mode, std::string* path);
// Removes the files `prefix` + a temporary's suffix (also "<pid>.<n>" of
// earlier versions) that are at least kStaleTempAge seconds old and that no
// writer holds: those of writers killed half-way.
inline constexpr int kStaleTempAge = 2;
QV_EXPORT void RemoveStaleTempFiles(const std::string& prefix);

// The whole file; nullopt when it cannot be read (missing included).
QV_EXPORT std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace qv::platform
