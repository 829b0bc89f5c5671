// QVLib::Process: finding and ending processes, and starting programs with a
// prepared start-up record.
//
// Thread contract: any thread; a ProcessExecutor is used by one thread at a
// time. Nothing throws or logs.
//
// Names and paths are compared as byte strings, lower-cased in ASCII, as the
// system reports them (see docs/platform.md: a process's name is the file
// name of its executable, its path the executable's full path). Terminating
// sends SIGKILL; a scan skips processes this user may not signal and goes on.
#pragma once

#include <cstdint>
#include <string>

#include "qv/export.h"

namespace QVLib::Process {

// True when the lower-cased name of a running process contains the
// lower-cased `name` ("note" finds "notepad"). False also when the process
// list cannot be read.
QV_EXPORT bool CheckProcessExist(const std::string& name);

// Terminates every process whose lower-cased executable path contains the
// lower-cased `path`; the calling process is not spared. True when at least
// one was terminated.
QV_EXPORT bool KillProcessByPath(const std::string& path);

// Terminates every other process running this program: same executable file
// name, and its path contains this program's path (both lower-cased). True
// when at least one was terminated.
QV_EXPORT bool KillOtherInstance();

// Starts programs the way CreateProcess does with a STARTUPINFO record.
// Window placement has no meaning here: it is kept in the record for callers
// that read it back, and otherwise ignored.
class QV_EXPORT ProcessExecutor {
 public:
  enum ShowWindowFlag {
    SW_HIDE = 0,
    SW_SHOWNORMAL = 1,
    SW_SHOWMINIMIZED = 2,
    SW_SHOWMAXIMIZED = 3,
    SW_SHOWNOACTIVATE = 4,
    SW_SHOW = 5,
    SW_MINIMIZE = 6,
    SW_SHOWMINNOACTIVE = 7,
    SW_SHOWNA = 8,
    SW_RESTORE = 9,
    SW_SHOWDEFAULT = 10,
    SW_FORCEMINIMIZE = 11,
  };
  static constexpr uint32_t STARTF_USESHOWWINDOW = 0x1;
  static constexpr uint32_t STARTF_USESIZE = 0x2;
  static constexpr uint32_t STARTF_USEPOSITION = 0x4;
  static constexpr uint32_t STARTF_USESTDHANDLES = 0x100;

  // The start-up record. Standard handles are file descriptors; -1 = the
  // caller's own.
  struct StartupInfo {
    uint32_t flags = STARTF_USESHOWWINDOW;
    ShowWindowFlag show_window = SW_SHOW;
    int x = 0, y = 0, width = 0, height = 0;
    int std_input = -1, std_output = -1, std_error = -1;
  };

  ProcessExecutor() = default;

  // Store the descriptor and set STARTF_USESTDHANDLES. The descriptors stay
  // the caller's; the child gets its own copies.
  void SetStdIn(int fd);
  void SetStdOut(int fd);
  void SetStdError(int fd);
  void SetSize(int width, int height);       // sets STARTF_USESIZE
  void SetPosition(int x, int y);            // sets STARTF_USEPOSITION
  void SetShowWindowFlag(ShowWindowFlag mode);  // sets STARTF_USESHOWWINDOW
  // Current directory of the new process; empty (the default) keeps ours.
  void SetWorkDirectory(const std::string& directory);

  const StartupInfo& GetStartupInfo() const { return m_si; }

  // Starts the command line (Windows quoting rules; a bare program name is
  // looked for in the program directory, then in PATH). The child inherits
  // no descriptor but the standard handles. -1 when it cannot be started.
  // With `wait`: waits without time-out and returns the exit code (128 +
  // signal number when a signal ended it). Without: returns 0; the child
  // runs on and is reaped in the background.
  int Exec(const std::string& command_line, bool wait);

 private:
  StartupInfo m_si;
  std::string m_workDir;
};

}  // namespace QVLib::Process
