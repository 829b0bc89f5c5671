// Process service: starting programs, waiting for them, the process list,
// liveness and termination.
//
// Thread contract: any thread. Nothing here keeps shared state except the
// background reapers of released children (see ReleaseChild).
//
// Process identity: a pid alone can be reused by the kernel, so the list also
// reports each process's start time; TerminateProcess checks it when given, so
// a scan never kills a process that took over a pid in the meantime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv/export.h"

namespace qv::platform {

struct SpawnOptions {
  // Command line in the Windows form: arguments split at blanks, double
  // quotes group, backslash-escaped quotes (see SplitCommandLine). A bare
  // program name is looked for in the program directory first, then in PATH;
  // a relative path is taken from the caller's current directory.
  std::string command_line;
  // When not empty, used instead of command_line: the program and its
  // arguments as they are (no splitting, no quoting rules).
  std::vector<std::string> argv;
  // Current directory of the new process; empty keeps the caller's.
  std::string work_dir;
  // Descriptors that become the child's standard input, output and error;
  // -1 keeps the caller's. Every other descriptor is closed in the child.
  int std_in = -1;
  int std_out = -1;
  int std_err = -1;
};

// Starts a program. Returns its pid, or -1 when it cannot be started (empty
// command line, program missing or not executable, bad working directory).
// The child must be reaped: wait for it with WaitChild or hand it to
// ReleaseChild.
QV_EXPORT int64_t Spawn(const SpawnOptions& options);

// Splits a command line the way Windows programs split theirs: blanks
// separate arguments, "..." groups, 2n backslashes before a quote give n
// backslashes and a quote that toggles grouping, 2n+1 give n backslashes and
// a literal quote, other backslashes are literal. The program name (first
// argument) takes backslashes literally and ends at the first blank unless it
// is quoted. Touches no file (Spawn resolves unquoted program paths with
// blanks in them as Windows does: the shortest blank-delimited prefix that
// names an existing file wins).
QV_EXPORT std::vector<std::string> SplitCommandLine(const std::string& command_line);

// Waits for a child started by Spawn. timeout_ms < 0 waits forever.
// Returns 1 when it ended (exit_code set: its exit status, or 128 + signal
// number when a signal ended it), 0 on time-out, -1 when pid is not a child of
// this process (or was already reaped).
QV_EXPORT int WaitChild(int64_t pid, int64_t timeout_ms, int* exit_code);

// Lets a child go without waiting for it: a background thread reaps it when it
// ends, so no zombie is left behind.
QV_EXPORT void ReleaseChild(int64_t pid);

struct ProcessInfo {
  int64_t pid = 0;
  int64_t parent_pid = 0;
  // File name of the executable ("bash"); for processes whose executable
  // link cannot be read (other users', kernel threads) the file name of the
  // first command-line argument, else the kernel's short name.
  std::string name;
  // Full path of the executable; empty when it cannot be read.
  std::string exe_path;
  // Start time in milliseconds since boot; with the pid it names one process.
  uint64_t start_time_ms = 0;
};

// Takes the process list from /proc. False when it cannot be read. Processes
// that have ended but not been reaped yet (zombies) are left out.
QV_EXPORT bool ListProcesses(std::vector<ProcessInfo>* out);

// Reads one process; false when it does not exist (or is a zombie).
QV_EXPORT bool GetProcessInfo(int64_t pid, ProcessInfo* out);

QV_EXPORT int64_t CurrentProcessId();

// True while the process exists (also when it belongs to another user).
QV_EXPORT bool ProcessAlive(int64_t pid);

// Start time of a running process in milliseconds since boot (the value of
// ProcessInfo::start_time_ms); 0 when the pid names no process or a zombie.
QV_EXPORT uint64_t ProcessStartTime(int64_t pid);

// True while `pid` names the very process that started at `start_time_ms`:
// a process that took over the pid of a dead one has another start time. A
// start time of 0 checks the pid alone. Zombies count as dead. A live process
// whose start time cannot be read (another user's, /proc hidden) counts as
// alive.
QV_EXPORT bool ProcessAliveSince(int64_t pid, uint64_t start_time_ms);
// The same answer for hot paths that ask about the same few processes again
// and again: this process is answered without reading /proc, and a "yes" for
// another (pid, start time) is reused for up to `max_age_ms` while the pid
// still exists (kill(pid, 0)); a pid that is gone is dead at once. A process
// that ended but is not yet reaped may be taken for alive that long.
QV_EXPORT bool ProcessAliveSinceCached(int64_t pid, uint64_t start_time_ms, int max_age_ms);
// For routing, where taking a dead process for alive costs only a delivery
// that fails and is noticed then: a "yes" given within `max_age_ms` is reused
// without asking the kernel at all, so a process that died since is taken for
// alive for at most that long. Otherwise as ProcessAliveSinceCached.
QV_EXPORT bool ProcessRecentlyAlive(int64_t pid, uint64_t start_time_ms, int max_age_ms);

// Ends the process with SIGKILL. When expected_start_time_ms is non-zero the
// signal is sent only if the pid still names the process that started then.
// Returns 0 on success, 1 when the process does not exist (any more), 2 when
// this process may not signal it.
enum TerminateResult { kTerminated = 0, kNoSuchProcess = 1, kNotPermitted = 2 };
QV_EXPORT int TerminateProcess(int64_t pid, uint64_t expected_start_time_ms = 0);

}  // namespace qv::platform
