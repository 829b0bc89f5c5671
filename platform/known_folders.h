// Known folders and the program directory.
//
// Thread contract: any thread. Values come from the environment on every
// call (nothing is cached here; callers that need a stable answer cache it).
//
//   common application data  $QV_COMMON_APPDATA, else $XDG_DATA_HOME, else
//                            ~/.local/share (relative values are made
//                            absolute against the current directory for
//                            QV_COMMON_APPDATA and ignored for XDG_DATA_HOME)
//   Windows folder           /etc
//   system folder            /usr/lib
//   program files            /opt
//   desktop                  $XDG_DESKTOP_DIR, else ~/Desktop
//   temporary folder         $TMPDIR, else /tmp
//   program directory        folder of /proc/self/exe; $QV_APP_DIR overrides it
#pragma once

#include <string>

#include "qv/export.h"

namespace qv::platform {

enum class KnownFolder { kCommonAppData, kWindows, kSystem, kProgramFiles, kDesktop };

// Absolute folder without a trailing separator ("/" stays "/"). With
// `create`, a missing folder is created with its parents. False when the
// folder cannot be determined or created; `path` is then unchanged.
QV_EXPORT bool GetKnownFolder(KnownFolder folder, bool create, std::string* path);

// The process's current directory, without a trailing separator; empty when
// it cannot be read (removed, or longer than 1 MiB).
QV_EXPORT std::string CurrentDirectory();

// The temporary folder, ending in one separator (not created).
QV_EXPORT std::string TempPath();

// Full path of the running executable; empty when it cannot be read.
QV_EXPORT std::string ProgramFilePath();

// Directory of the running executable ending in a separator, or $QV_APP_DIR
// (with a separator added) when set; empty when neither can be determined.
QV_EXPORT std::string ProgramDirectory();

}  // namespace qv::platform
