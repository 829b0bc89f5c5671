// QVLib::QVLog: the log writer at the bottom of the logging stack. It turns
// one event into one line and appends it to a log file, whole, across every
// thread and process of the user. No level filter, size limit, buffering or
// rotation here: the log facade (QVLog/QVLog.h) decides what is logged.
//
// Thread contract: any thread, any process.
//
// Line format:
//   prefix "[" user id "][" file name "][" MM-DD HH:MM:SS.mmm "][" tag "]: " message
// ending in CR LF on disk (every LF of the message becomes CR LF, as a
// text-mode file writes it). The prefix is "ThreadID:" + the thread id
// ("%04d") + " " + a level word padded to eight ("DEBUG   ", "NOTICE  ",
// "WARNING ", "FATAL   ") for levels 0 to 3; nothing for level 4; the thread
// part without a word for any other level. The file name is the path's name
// between its last separator and its last dot (empty without either); the
// time is local time; the user id is read once when the library loads.
//
// Each line costs one wait for the mutex "Qelvan_Third_Lyric_2010-10-22",
// then, while it is held, one open, one write and one close; nothing stays
// open between lines. A line the disk cannot take whole (full disk, file-size
// limit) is cut back off, so no fragment is left for the next line to run
// into. Log files are created 0600: they may hold the user's texts.
#pragma once

#include <memory>
#include <string>

#include "qv/export.h"

namespace qv::platform {
class NamedMutex;
}  // namespace qv::platform

namespace QVLib::QVLog {

// The process's handle to the machine-wide log mutex. If the mutex cannot be
// made, "Create Mutex error: %d \n" goes to standard error and Lock and
// Unlock do nothing (lines are then appended unsynchronised).
class QV_EXPORT QVLogMutex {
 public:
  QVLogMutex();
  virtual ~QVLogMutex();
  QVLogMutex(const QVLogMutex&) = delete;
  QVLogMutex& operator=(const QVLogMutex&) = delete;

  void Lock();  // waits without time-out; a dead holder's lock is taken over
  void Unlock();

 private:
  // Held through a pointer so that this header needs no platform header.
  std::unique_ptr<qv::platform::NamedMutex> mutex_;
};

// Writes one line (see above) to the file at `path`. A file that cannot be
// opened loses the line silently. Never throws.
QV_EXPORT void YL_Log(const std::string& path, int level, const std::string& tag, const std::string& message);

}  // namespace QVLib::QVLog
