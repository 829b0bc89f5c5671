// Dynamic libraries: loading a shared library at run time and finding its
// exported symbols, as LoadLibrary / GetProcAddress / FreeLibrary do.
//
// Thread contract: any thread.
#pragma once

#include <string>

#include "qv/export.h"

namespace qv::platform {

// Loads a library and returns its handle, or null. A bare file name (no '/')
// is looked for in the program directory first, then along the system's
// search path, as the Windows loader looks beside the program first.
// Symbols are bound at once and kept local to the library.
QV_EXPORT void* OpenLibrary(const std::string& path);

// The address of an exported symbol, or null.
QV_EXPORT void* FindSymbol(void* library, const char* name);

// Drops one reference to the library; it is unloaded with the last one.
QV_EXPORT void CloseLibrary(void* library);

// Text of the last loading error of this thread (empty when none).
QV_EXPORT std::string LastLibraryError();

}  // namespace qv::platform
