/*
 * Process lookups scan the platform's process list and compare ASCII-lowercased names or
 * executable paths by substring or exact match. Kills go through detail::Terminate, which also
 * passes the scanned start time. A failed kill only leaves the result false and never stops the
 * scan. ProcessExecutor records startup settings in m_si and a work directory, and Exec turns them
 * into one Spawn call. Exec returns -1 on any failure, 0 when it does not wait, or the child's
 * exit code.
 */
#include "QVLib/Process.h"

#include <vector>

#include "lib/system/process_scan.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace QVLib::Process {

// Matches a case-insensitive substring of the process name, so an empty name matches any listed
// process. A failed listing gives false.
bool CheckProcessExist(const std::string& name) {
  std::vector<qv::platform::ProcessInfo> list;
  if (!qv::platform::ListProcesses(&list)) return false;
  const std::string wanted = detail::AsciiLower(name);
  for (const auto& p : list) {
    if (detail::AsciiLower(p.name).find(wanted) != std::string::npos) return true;
  }
  return false;
}

// Processes without a known executable path are skipped. The path is a substring anywhere in the
// lowercased exe_path, so "/x/a" also matches "/x/a/deeper/p". The result is true if at least one
// Terminate succeeded.
bool KillProcessByPath(const std::string& path) {
  std::vector<qv::platform::ProcessInfo> list;
  if (!qv::platform::ListProcesses(&list)) return false;
  const std::string wanted = detail::AsciiLower(path);
  bool killed = false;
  for (const auto& p : list) {
    if (p.exe_path.empty() || detail::AsciiLower(p.exe_path).find(wanted) == std::string::npos) continue;
    killed |= detail::Terminate(p);
  }
  return killed;
}

bool KillOtherInstance() {
  std::vector<qv::platform::ProcessInfo> list;
  if (!qv::platform::ListProcesses(&list)) return false;
  const std::string self_path = detail::AsciiLower(qv::platform::ProgramFilePath());
  if (self_path.empty()) return false;
  // The program name is the part after the last '/'. Without a '/', rfind gives npos and npos + 1
  // wraps to 0, so the whole path is used.
  const std::string self_name = self_path.substr(self_path.rfind('/') + 1);
  const int64_t self = qv::platform::CurrentProcessId();
  bool killed = false;
  for (const auto& p : list) {
    // Only other processes whose lowercased name equals this program's name exactly, and whose
    // path contains this program's path, are ended. This process is always skipped.
    if (p.pid == self || detail::AsciiLower(p.name) != self_name) continue;
    if (detail::AsciiLower(p.exe_path).find(self_path) == std::string::npos) continue;
    killed |= detail::Terminate(p);
  }
  return killed;
}

void ProcessExecutor::SetStdIn(int fd) {
  m_si.std_input = fd;
  m_si.flags |= STARTF_USESTDHANDLES;
}

void ProcessExecutor::SetStdOut(int fd) {
  m_si.std_output = fd;
  m_si.flags |= STARTF_USESTDHANDLES;
}

void ProcessExecutor::SetStdError(int fd) {
  m_si.std_error = fd;
  m_si.flags |= STARTF_USESTDHANDLES;
}

void ProcessExecutor::SetSize(int width, int height) {
  m_si.width = width;
  m_si.height = height;
  m_si.flags |= STARTF_USESIZE;
}

void ProcessExecutor::SetPosition(int x, int y) {
  m_si.x = x;
  m_si.y = y;
  m_si.flags |= STARTF_USEPOSITION;
}

void ProcessExecutor::SetShowWindowFlag(ShowWindowFlag mode) {
  m_si.show_window = mode;
  m_si.flags |= STARTF_USESHOWWINDOW;
}

void ProcessExecutor::SetWorkDirectory(const std::string& directory) { m_workDir = directory; }

int ProcessExecutor::Exec(const std::string& command_line, bool wait) {
  qv::platform::SpawnOptions options;
  options.command_line = command_line;
  options.work_dir = m_workDir;
  // The descriptors reach Spawn only after one of the SetStd calls has set the flag.
  if (m_si.flags & STARTF_USESTDHANDLES) {
    options.std_in = m_si.std_input;
    options.std_out = m_si.std_output;
    options.std_err = m_si.std_error;
  }
  int64_t pid = qv::platform::Spawn(options);
  if (pid <= 0) return -1;
  if (!wait) {
    // Without waiting, the child is released and 0 means only that it started.
    qv::platform::ReleaseChild(pid);
    return 0;
  }
  int code = -1;
  // The exit code is returned only when WaitChild reports the child ended, which the test's 1
  // result means; otherwise the result is -1.
  return qv::platform::WaitChild(pid, -1, &code) == 1 ? code : -1;
}

}  // namespace QVLib::Process
