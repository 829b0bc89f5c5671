/*
 * Reads and writes one configuration file through the platform profile functions; when a write
 * fails and the file's folder is not yet a directory, it creates the folder and tries once more.
 */
#include "config/config_data.h"

#include "QVLib/Dir.h"
#include "platform/fs.h"

namespace qv::config {

std::optional<std::string> CConfigData::ReadText() const { return platform::ReadWholeFile(path_); }

bool CConfigData::ReadProfile(const char* section, const char* key, std::string* out) const {
  char buffer[2047];
  // The empty default makes a missing key and an empty value both return 0, so both give false.
  size_t n = platform::ReadProfileString(path_, section, key, "", buffer, sizeof buffer);
  if (n == 0) return false;
  out->assign(buffer, n);
  return true;
}

bool CConfigData::Write(const std::vector<platform::ProfileChange>& changes) const {
  if (platform::WriteProfileStrings(path_, changes)) return true;
  // A fresh installation has no configuration folder yet.
  std::string folder;
  QVLib::Dir::GetFilePath(path_, folder);
  // Retrying only helps when the folder is missing; a path with no folder part or an existing
  // folder means the write failed for some other reason.
  if (folder.empty() || QVLib::Dir::IsDirectory(folder)) return false;
  if (!QVLib::Dir::MakeDir(folder)) return false;
  return platform::WriteProfileStrings(path_, changes);
}

}  // namespace qv::config
