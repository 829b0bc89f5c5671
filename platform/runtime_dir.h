// Per-user runtime folder: where this platform keeps the files behind named
// kernel objects (mutexes, and whatever else needs a per-user name).
//
// Thread contract: any thread. The folder is $XDG_RUNTIME_DIR/qv/, or
// /tmp/qv-<uid>/ when that variable is unset; it is created with mode 0700 so
// that another user can neither open nor corrupt the objects inside.
#pragma once

#include <string>
#include <string_view>

#include "qv/export.h"

namespace qv::platform {

// The folder, ending in '/'; empty when it cannot be created or is not ours.
// Resolved on every call, so tests may point XDG_RUNTIME_DIR elsewhere.
QV_EXPORT std::string RuntimeDir();

// A file name for a named object: `kind` + "." + the name with every byte
// outside [A-Za-z0-9._{}-] written as %XX; names too long for one file name
// are cut and get a hash of the whole name, so distinct names stay distinct.
QV_EXPORT std::string ObjectFileName(std::string_view kind, std::string_view name);

}  // namespace qv::platform
