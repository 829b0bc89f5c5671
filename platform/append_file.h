// Appending to a file with one write, for log lines.
//
// Thread contract: any thread. The file is opened, written and closed on
// every call, so nothing stays open between calls and the file may be moved
// or deleted at any time. Writers of other processes are not excluded here;
// callers that need whole lines across processes hold a NamedMutex.
#pragma once

#include <string>
#include <string_view>

#include "qv/export.h"

namespace qv::platform {

// Creates the file when missing (mode 0666 minus the umask) and appends
// `bytes` at its end. False when the file cannot be opened or written.
QV_EXPORT bool AppendToFile(const std::string& path, std::string_view bytes);

}  // namespace qv::platform
