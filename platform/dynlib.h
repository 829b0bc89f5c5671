// Dynamic library service: load a shared library, find its symbols, free it.
//
// A bare file name or a relative path is looked for in the program directory
// first, as the desktop loader looks beside the program; a file found there
// is the one loaded (or the one that failed). Otherwise the system loader
// takes over: its search (run path, LD_LIBRARY_PATH, system folders) for a
// bare name, the working directory for a relative path. An absolute path is
// loaded as it is. Loading the same library again returns the same handle
// and raises its reference count; each OpenLibrary needs its CloseLibrary.
//
// Thread contract: any thread.
#pragma once

#include <string>

#include "qv/export.h"

namespace qv::platform {

// Null when the library cannot be loaded (missing, not a library, unresolved
// dependencies); LastLibraryError() then says why. A file named by a path
// (or found in the program directory) whose loadable segments do not all lie
// within it, as in a truncated copy, is refused before the loader maps it:
// mapping it would end the process with SIGBUS.
QV_EXPORT void* OpenLibrary(const std::string& name);
// Null when the library does not export `symbol`.
QV_EXPORT void* FindSymbol(void* library, const char* symbol);
QV_EXPORT void CloseLibrary(void* library);
// The loader's description of the calling thread's last failure; empty when
// there was none.
QV_EXPORT std::string LastLibraryError();

}  // namespace qv::platform
