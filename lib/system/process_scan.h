// Shared by the process scans of QVLib::Process and QVLib::System.
#pragma once

#include <string>

#include "platform/process.h"

namespace QVLib::detail {

// Lower-cases ASCII letters only: names and paths are byte strings.
inline std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Ends a process found by a scan, making sure its pid still names it. False
// when it could not be signalled (another user's) or is already gone.
inline bool Terminate(const qv::platform::ProcessInfo& p) {
  return qv::platform::TerminateProcess(p.pid, p.start_time_ms) == qv::platform::kTerminated;
}

}  // namespace QVLib::detail
