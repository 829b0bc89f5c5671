// Appending to a file with one write, for log lines.
//
// Thread contract: any thread; one AppendFile object per thread at a time.
// The file is opened, written and closed for every line, so nothing stays
// open between lines and the file may be moved or deleted at any time.
// Writers of other processes are not excluded here; callers that need whole
// lines across processes hold a NamedMutex around Write.
#pragma once

#include <string>
#include <string_view>

#include "qv/export.h"

namespace qv::platform {

class QV_EXPORT AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { Close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens for appending, creating the file when missing with mode 0600 (log
  // files may hold the user's texts). False when it cannot be opened.
  bool Open(const std::string& path);
  // Appends `bytes` at the end of the file as it is at the moment of the
  // write (one write call; it is only continued when a signal cut it short).
  // All or nothing: when the disk takes only part of the bytes (full disk,
  // file-size limit) the file is cut back to its size before the call, so no
  // fragment stays for the next append to run into; this needs the callers
  // of all processes to hold one lock around Write. False when not open or
  // not all bytes were written.
  bool Write(std::string_view bytes);
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace qv::platform
