// QVLib::Dir: the install and data directories of the product, and the
// narrow-string file and directory helpers every library uses instead of
// calling the file system directly.
//
// Thread contract: any thread. GetQVPath serialises itself with one
// process-wide re-entrant lock; the other helpers keep no shared state.
// Ownership: results are returned by value or appended to the caller's
// vectors; nothing is retained.
//
// Paths are narrow byte strings (GB18030 where they hold Chinese text) with
// "/" as separator. Every directory these functions produce ends in "/".
// Where a helper normalises separators it turns "\" into "/", skipping the
// second byte of double-byte characters (which may be 0x5C). Results are 1
// for success and 0 for failure unless a function says otherwise.
#pragma once

#include <string>
#include <vector>

#include "qv/export.h"

namespace QVLib {
namespace Dir {

// The numbered directories. The numbers are part of the interface: other
// libraries pass 100, 101, 102, 104, 106, 107 and 112 directly.
enum Path_Type {
  PATH_COMMON_APPDATA = 0,  // common application data (created if missing)
  PATH_WINDOWS = 1,         // /etc/
  PATH_SYSTEM = 2,          // /usr/lib/
  PATH_PROGRAM_FILES = 3,   // /opt/
  PATH_DESKTOP = 4,         // the desktop folder (created if missing)
  PATH_TEMP = 5,            // the temporary folder plus one more "/" (ends in "//")
  PATH_APP = 100,           // directory of the running program
  PATH_DATA = 101,          // 0 + "qelvanday/QVRili/", the data root (created)
  PATH_APP_BIN = 102,       // 100 + "bin/" (created)
  PATH_APP_SKIN = 103,      // 100 + "Skin/" (created)
  PATH_CONF_DEFAULT = 104,  // data root + "Conf/Default/" (only the data root is created)
  // 105 has no resolution and always fails.
  PATH_LOG = 106,           // data root + "Log/" (only the data root is created)
  PATH_RES = 107,           // 101 + "Res/" (created)
  PATH_UPDATE = 108,        // 101 + "Update/" (created)
  // 109 has no resolution and always fails.
  PATH_ICO = 110,           // 109 + "ico/": always fails
  PATH_MODULE_DATA = 111,   // 101 + "ModuleData/" (created)
  PATH_CONF = 112,          // the same directory as 104 (only the data root is created)
};

// Resolves `type`. On success assigns the directory (ending in "/") and
// returns 1; otherwise leaves `path` unchanged and returns 0. The first
// result for a type, failures included, is kept for the life of the process,
// so folders deleted later are not created again.
QV_EXPORT int GetQVPath(Path_Type type, std::string& path);
// The same, returning the directory or an empty string.
QV_EXPORT std::string GetQVPath(Path_Type type);

// Directory of the running program ending in "/" (computed once).
QV_EXPORT std::string GetCurrentPath();

// "\" made "/" and a "/" appended when missing; "" gives "/".
QV_EXPORT std::string ConfirmDirectory(const std::string& dir);
// The name with each of \ / : * ? " < > | replaced by "-"; double-byte
// characters stay whole.
QV_EXPORT std::string FixSaveFileName(const std::string& name);
// Creates the directory and every missing parent. 0 for a path shorter than
// 2 characters; 1 when something of that name already exists.
QV_EXPORT int MakeDir(const std::string& path);
// Creates the directory if needed and checks that a file can be created in
// it (a probe file is created and removed; existing files are not touched).
QV_EXPORT int IsCanCreateFile(const std::string& dir);

// Path-string helpers; none touches the disk.
// `dir` = everything up to and including the last "/" (empty if none). Always 1.
QV_EXPORT int GetFilePath(const std::string& path, std::string& dir);
// `name` = everything after the last "/" (the whole string if none). Always 1.
QV_EXPORT int GetShortFileName(const std::string& path, std::string& name);
// `ext` = from the last "." to the end, the dot included; 0 without a dot.
QV_EXPORT int GetFileExtension(const std::string& path, std::string& ext);
// `name` = between the last "/" and the last "."; 0 when either is missing or
// the dot lies before the separator.
QV_EXPORT int GetFileNameWithoutExtension(const std::string& path, std::string& name);
// Replaces everything from the last "." on by `ext` ("." prefixed when `ext`
// has no dot); 0 and no change when the path has no dot.
QV_EXPORT int ChangeFileExtension(std::string& path, const std::string& ext);
// 1 when ConfirmDirectory(other) occurs inside ConfirmDirectory(dir); 0 when
// either is empty.
QV_EXPORT int IsSubDir(const std::string& dir, const std::string& other);

// File and directory operations.
// Whether the entry exists (trailing separators ignored; the roots of the
// local disks are recognised without touching them).
QV_EXPORT int IsExistFile(const std::string& path);
QV_EXPORT int IsDirectory(const std::string& path);
// Hidden = the name starts with "."; read-only = the owner may not write;
// system = a device, pipe or socket. 0 when the entry cannot be read.
QV_EXPORT int IsAttrHidden(const std::string& path);
QV_EXPORT int IsAttrReadOnly(const std::string& path);
QV_EXPORT int IsAttrSystem(const std::string& path);
// Size in bytes of a file (0 for a directory); 0 when not found.
QV_EXPORT int GetFileSize(const std::string& path, double& size);
// Deletes a file, clearing its read-only attribute first.
QV_EXPORT int RemoveFile(const std::string& path);
// Moves a file or directory to the user's trash. Always 1.
QV_EXPORT int RemoveFile2Recycle(const std::string& path);
// Copies a file or a directory tree, replacing files without asking; into
// `to` when it is an existing directory, else as `to`.
QV_EXPORT int CopyDir(const std::string& from, const std::string& to);
// Copies a file; with `bFailIfExists` non-zero an existing target is kept and
// the call fails.
QV_EXPORT int CopyFileA(const std::string& from, const std::string& to, int bFailIfExists);
// Moves or renames a file or directory; fails when the target exists.
QV_EXPORT int MoveFileA(const std::string& from, const std::string& to);
// Renames a file within its directory (`new_name` is a bare name).
QV_EXPORT int RenameFile(const std::string& path, const std::string& new_name);
// Deletes the files of `dir` matching `ext` (hidden ones included) without
// clearing read-only attributes; 0 at the first file that cannot be deleted
// or when the directory cannot be listed (an empty `dir` is refused).
QV_EXPORT int ClearDir(const std::string& dir, const std::string& ext);
// Deletes a directory with everything below it; stops at the first failure.
// Links inside are removed, never followed.
QV_EXPORT int DeleteDir(const std::string& dir);

// Enumeration. Results are appended (the vectors are not cleared); hidden
// entries are skipped unless `bIncludeHidden` is non-zero; 0 when the
// directory cannot be opened (an empty directory name is refused). Extension
// matching ignores ASCII case.
//
// Files of `dir` ending in `ext` ("" = every file; a leading "." is added
// when missing), as ConfirmDirectory(dir) + name.
QV_EXPORT int FindFiles(std::vector<std::string>& files, const std::string& dir, const std::string& ext,
                        int bIncludeHidden = 0);
// Files of `dir` whose extension (with its dot) is one of `exts` (written
// with their dots); an empty list means every file.
QV_EXPORT int FindFiles(std::vector<std::string>& files, const std::string& dir,
                        const std::vector<std::string>& exts, int bIncludeHidden = 0);
// Subdirectories of `dir` as dir + "/" + name + "/" (the separator is added
// even when `dir` ends in one).
QV_EXPORT int FindDirs(std::vector<std::string>& dirs, const std::string& dir, int bIncludeHidden = 0);
// FindFiles on `dir` and every directory below it (hidden directories
// included; links to directories are not followed).
QV_EXPORT int FindAllFiles(std::vector<std::string>& files, const std::string& dir, const std::string& ext,
                           int bIncludeHidden = 0);
// One level: directories as ConfirmDirectory(dir) + name + "/", files whose
// extension without the dot is one of `exts` (written without dots).
QV_EXPORT int FindDirAndFile(std::vector<std::string>& dirs, std::vector<std::string>& files,
                             const std::string& dir, const std::vector<std::string>& exts,
                             int bIncludeHidden = 0);
// The same through the whole tree; directories as dir + "/" + name + "/".
QV_EXPORT int FindAllDirAndFile(std::vector<std::string>& dirs, std::vector<std::string>& files,
                                const std::string& dir, const std::vector<std::string>& exts,
                                int bIncludeHidden = 0);

// Drives: mount points of disk file systems stand for drive letters.
// Fixed drives as their mount point plus "/" (e.g. "/", "/home/"). Always 1.
QV_EXPORT int GetDiskNames(std::vector<std::string>& names);
// Mount points (without the trailing "/") of removable, USB and network
// drives. Always 1.
QV_EXPORT int GetRemovalHarddiskList(std::vector<std::string>& drives);
// Mount points (without the trailing "/", "/" for the root) of the fixed
// drives that are not removable, sorted ascending. Always 1.
QV_EXPORT int GetHarddiskList(std::vector<std::string>& drives);
// The entry of GetDiskNames with the most free bytes (the first wins a tie);
// 0 when no drive reports free space.
QV_EXPORT int GetLargestFreeBytesDisk(std::string& path);

}  // namespace Dir
}  // namespace QVLib
