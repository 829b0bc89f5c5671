// The process-wide log writer object behind QVLib::QVLog::YL_Log.
#pragma once

#include <string>

#include "QVLib/LogWriter.h"

namespace QVLib::QVLog {

// Created when the library loads (which reads the identity file) and
// destroyed when it unloads; lines written after that are dropped.
class YLLog {
 public:
  YLLog();
  virtual ~YLLog();

  void Write(const std::string& path, int level, const std::string& tag, const std::string& message);

  // The line as it goes to disk (CR LF line ends), without the mutex or file.
  static std::string BuildLine(const std::string& user_id, const std::string& path, int level,
                               const std::string& tag, const std::string& message);

 private:
  QVLogMutex mutex_;
  std::string user_id_;  // written once here, read without a lock afterwards
};

}  // namespace QVLib::QVLog
