// CConfigData: one configuration file ("config.ini" or "customized.ini" in
// the configuration folder).
//
// Thread contract: any thread. Writes go through the profile writer, which
// replaces the file atomically under a lock shared by every process, so a
// reader sees the old or the new file whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/profile.h"

namespace qv::config {

class CConfigData {
 public:
  explicit CConfigData(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }

  // The whole file; nullopt when it cannot be read (missing included).
  std::optional<std::string> ReadText() const;
  // One key as the profile reader sees it (value trimmed, quotes removed,
  // cut to 2047 bytes); false when it is missing or empty.
  bool ReadProfile(const char* section, const char* key, std::string* out) const;
  // Writes the changes in one atomic replace; the configuration folder is
  // created on the first write. False, and the file untouched, when a change
  // is refused (a name or value holding a line break, ...) or the file cannot
  // be written.
  bool Write(const std::vector<platform::ProfileChange>& changes) const;

 private:
  std::string path_;
};

}  // namespace qv::config
