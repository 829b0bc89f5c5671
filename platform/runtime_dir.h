// Per-user runtime folder: where this platform keeps the files behind named
// kernel objects (mutexes, sockets, and whatever else needs a per-user name).
//
// Thread contract: any thread. The folder, always private (mode 0700, owned
// by the user, not a link), is the first of:
//   $XDG_RUNTIME_DIR/qv/ when that variable is set (and only it then: a set
//     but unusable folder is an error, not a reason to look elsewhere);
//   /run/user/<uid>/qv/ when /run/user/<uid> exists and is the user's own;
//   $XDG_CACHE_HOME/qv-runtime/, else ~/.cache/qv-runtime/ (missing levels
//     made 0700).
// Never a shared, guessable path such as /tmp/qv-<uid>: another user could
// take that first and so switch off every cross-process lock.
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
// are cut to `max_len` bytes (at least 40) ending in a hash of the whole
// name, so distinct names stay distinct. The default stays well below
// NAME_MAX with room for suffixes; sockets ask for shorter names.
QV_EXPORT std::string ObjectFileName(std::string_view kind, std::string_view name, size_t max_len = 200);

}  // namespace qv::platform
