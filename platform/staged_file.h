// Files that appear whole or not at all, and private scratch folders: what
// an extraction needs so that a failed or hostile entry never damages an
// existing file and nobody else can plant anything in its way.
//
// Thread contract: any thread; each object belongs to one thread at a time.
// Ownership: a StagedFile owns its temporary file until Commit renames it
// over the final name; destroying it uncommitted removes the temporary.
#pragma once

#include <cstddef>
#include <string>

#include "qv/export.h"

namespace qv::platform {

class QV_EXPORT StagedFile {
 public:
  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();  // Discard()

  // Creates a new temporary file beside `final_path` (its name plus ".tmp"
  // and random digits; a name already taken is never opened) with the
  // permissions of a new file (0666 less the umask). Another open file is
  // discarded first.
  bool Open(const std::string& final_path);
  bool Write(const void* data, size_t size);
  // Renames the file over the final name (a link there is replaced, never
  // followed); when it replaces an existing entry it is flushed to disk
  // first. False, and the temporary removed,
  // when any of it fails.
  bool Commit();
  // Closes and removes the temporary; the final name is untouched.
  void Discard();
  // The temporary's path while open, for writers that reopen it by name.
  const std::string& temp_path() const { return temp_path_; }

 private:
  int fd_ = -1;
  bool failed_ = false;
  std::string temp_path_;
  std::string final_path_;
};

// Creates a new folder inside `parent` named `prefix` plus six random
// characters, mode 0700 (mkdtemp). Returns its path ending in "/", or ""
// on failure.
QV_EXPORT std::string MakePrivateDirectory(const std::string& parent, const std::string& prefix);

}  // namespace qv::platform
