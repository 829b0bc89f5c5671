// QVLib::System: ending processes by name, loading modules, and starting a
// program on a worker thread with a bounded wait.
//
// Thread contract: any thread. Nothing throws or logs.
#pragma once

#include <cstdint>
#include <string>

#include "qv/export.h"

namespace QVLib::System {

// A loaded shared library; null when none.
using ModuleHandle = void*;

// Terminates every process other than this one whose executable file name
// equals `exe_name` (ASCII case ignored). With `same_directory` equal to 1,
// only those whose executable lies in this program's directory (compared
// lower-cased). Processes this user may not signal are skipped and the scan
// goes on. 0 when the process list cannot be read, else 1.
QV_EXPORT int KillProcessByName(const std::string& exe_name, int same_directory);

// Loads the module (a bare file name is looked for in the program directory
// first) and looks up `function_name`. When it exists: stores its address in
// `function` and returns the module, which stays loaded until FreeLibrary.
// Otherwise unloads the module and returns null (`function` untouched).
QV_EXPORT ModuleHandle FindFunctonFormModule(const std::string& module_path, const std::string& function_name,
                                             void*& function);

// Unloads a module returned by FindFunctonFormModule. Null is ignored.
QV_EXPORT void FreeLibrary(ModuleHandle module);

// Runs `file` with `parameters` (Windows quoting rules) on a worker thread
// that waits for it to end. 0xFFFFFFFF at once when the file does not exist.
// The caller then waits up to `wait_ms`: 0 returns 0 at once (the program and
// its worker run on); otherwise the result is the program's exit code,
// 0xFFFFFFFF when it could not be started, or 259 (still active) when it has
// not ended in time. There is no elevation on this platform: the program runs
// as the calling user. `show` is accepted and ignored.
QV_EXPORT uint32_t RunAsAdmin(const std::string& file, const std::string& parameters, int show, uint32_t wait_ms);

}  // namespace QVLib::System
