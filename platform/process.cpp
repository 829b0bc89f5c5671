#include "platform/process.h"

#include "platform/known_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

extern char** environ;

namespace qv::platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Parses arguments after the program name (the Windows argument rules).
void SplitArguments(const std::string& s, size_t i, std::vector<std::string>* out) {
  const size_t n = s.size();
  for (;;) {
    while (i < n && IsBlank(s[i])) ++i;
    if (i >= n) return;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(s[i]))) {
      if (s[i] == '\\') {
        size_t slashes = 0;
        while (i < n && s[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && s[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
          // An even count leaves the quote to the branch below.
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (s[i] == '"') {
        if (quoted && i + 1 < n && s[i + 1] == '"') {
          arg += '"';  // "" inside quotes is a literal quote
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += s[i++];
    }
    out->push_back(std::move(arg));
  }
}

// Returns the index just past the program name and stores the name.
size_t SplitProgram(const std::string& s, std::string* program) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n && IsBlank(s[i])) ++i;
  if (i < n && s[i] == '"') {
    size_t close = s.find('"', i + 1);
    if (close == std::string::npos) {
      *program = s.substr(i + 1);
      return n;
    }
    *program = s.substr(i + 1, close - i - 1);
    return close + 1;
  }
  size_t end = i;
  while (end < n && !IsBlank(s[end])) ++end;
  *program = s.substr(i, end - i);
  return end;
}

std::string ReadLink(const std::string& path) {
  char buf[4096];
  ssize_t len = readlink(path.c_str(), buf, sizeof buf - 1);
  if (len <= 0) return {};
  std::string s(buf, static_cast<size_t>(len));
  static constexpr char kDeleted[] = " (deleted)";
  if (s.size() > sizeof kDeleted - 1 && s.ends_with(kDeleted)) s.resize(s.size() - (sizeof kDeleted - 1));
  return s;
}

// Reads a small /proc file whole; -1 on failure.
ssize_t ReadSmallFile(const char* path, char* buf, size_t cap) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  while (got < cap) {
    ssize_t r = read(fd, buf + got, cap - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  return static_cast<ssize_t>(got);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Absolute path of the program to run, or empty when there is none.
std::string ResolveProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) {
    if (name[0] == '/') return name;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return {};
    return std::string(cwd) + "/" + name;
  }
  std::string local = ProgramDirectory() + name;
  if (IsExecutableFile(local)) return local;
  const char* path_env = std::getenv("PATH");
  std::string path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

// Program path and argument vector of a command line, with the Windows
// treatment of unquoted program paths that contain blanks.
bool ResolveCommand(const std::string& cmd, std::string* program, std::vector<std::string>* args) {
  std::string first;
  size_t rest = SplitProgram(cmd, &first);
  size_t lead = 0;
  while (lead < cmd.size() && IsBlank(cmd[lead])) ++lead;
  bool quoted = lead < cmd.size() && cmd[lead] == '"';
  std::string resolved = ResolveProgram(first);
  if (!quoted && (resolved.empty() || !Exists(resolved))) {
    // "/opt/my app/run -x": try "/opt/my", then "/opt/my app/run", ...
    for (size_t pos = rest; pos < cmd.size();) {
      while (pos < cmd.size() && IsBlank(cmd[pos])) ++pos;
      while (pos < cmd.size() && !IsBlank(cmd[pos])) ++pos;
      std::string candidate = cmd.substr(lead, pos - lead);
      std::string r = ResolveProgram(candidate);
      if (!r.empty() && Exists(r)) {
        first = candidate;
        resolved = r;
        rest = pos;
        break;
      }
    }
  }
  if (first.empty() || resolved.empty()) return false;
  *program = resolved;
  args->clear();
  args->push_back(first);
  SplitArguments(cmd, rest, args);
  return true;
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int PidfdOpen(int64_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

bool ParseStat(const char* buf, size_t len, ProcessInfo* info, char* state, std::string* comm) {
  std::string s(buf, len);
  size_t open_paren = s.find('(');
  size_t close_paren = s.rfind(')');
  if (open_paren == std::string::npos || close_paren == std::string::npos || close_paren < open_paren) return false;
  *comm = s.substr(open_paren + 1, close_paren - open_paren - 1);
  // Fields after the name: state (3), ppid (4), ..., starttime (22).
  const char* p = s.c_str() + close_paren + 1;
  int field = 2;
  unsigned long long start_ticks = 0;
  bool have_start = false;
  while (*p) {
    while (*p == ' ') ++p;
    if (!*p) break;
    ++field;
    const char* tok = p;
    while (*p && *p != ' ') ++p;
    if (field == 3) {
      *state = *tok;
    } else if (field == 4) {
      info->parent_pid = std::strtoll(tok, nullptr, 10);
    } else if (field == 22) {
      start_ticks = std::strtoull(tok, nullptr, 10);
      have_start = true;
      break;
    }
  }
  if (!have_start) return false;
  static const long ticks_per_second = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
  info->start_time_ms = start_ticks * 1000ULL / static_cast<unsigned long long>(ticks_per_second);
  return true;
}

// Reads /proc/<pid>/stat: parent, start time and short name of a process.
// 1 for a process that has not ended, 0 for a zombie, -1 when the file cannot
// be read (no such process, or /proc hides it).
int ReadStatState(int64_t pid, ProcessInfo* info, std::string* comm) {
  char path[64];
  char buf[1024];
  std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
  ssize_t len = ReadSmallFile(path, buf, sizeof buf);
  if (len <= 0) return -1;
  info->pid = pid;
  char state = 0;
  if (!ParseStat(buf, static_cast<size_t>(len), info, &state, comm)) return -1;
  return state != 'Z' && state != 'X' ? 1 : 0;
}

bool ReadStat(int64_t pid, ProcessInfo* info, std::string* comm) { return ReadStatState(pid, info, comm) == 1; }

bool ReadProcess(int64_t pid, ProcessInfo* out) {
  char path[64];
  char buf[1024];
  ProcessInfo info;
  std::string comm;
  if (!ReadStat(pid, &info, &comm)) return false;
  ssize_t len;
  std::snprintf(path, sizeof path, "/proc/%lld/exe", static_cast<long long>(pid));
  info.exe_path = ReadLink(path);
  if (!info.exe_path.empty()) {
    info.name = BaseName(info.exe_path);
  } else {
    std::snprintf(path, sizeof path, "/proc/%lld/cmdline", static_cast<long long>(pid));
    len = ReadSmallFile(path, buf, sizeof buf - 1);
    if (len > 0) {
      buf[len] = 0;
      info.name = BaseName(buf);  // argv[0] up to its NUL
    }
    if (info.name.empty()) info.name = comm;
  }
  *out = std::move(info);
  return true;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& command_line) {
  std::vector<std::string> args;
  std::string program;
  size_t rest = SplitProgram(command_line, &program);
  if (program.empty() && rest >= command_line.size()) return args;
  args.push_back(program);
  SplitArguments(command_line, rest, &args);
  return args;
}

int64_t Spawn(const SpawnOptions& options) {
  std::string program;
  std::vector<std::string> args;
  if (!options.argv.empty()) {
    args = options.argv;
    program = ResolveProgram(args[0]);
    if (program.empty()) return -1;
  } else if (!ResolveCommand(options.command_line, &program, &args)) {
    return -1;
  }

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Copies of the caller's descriptors above 2, so that a handle which is
  // itself 0, 1 or 2 survives the dup2 of another one.
  int std_fds[3] = {options.std_in, options.std_out, options.std_err};
  int copies[3] = {-1, -1, -1};
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    if (std_fds[i] < 0) continue;
    copies[i] = fcntl(std_fds[i], F_DUPFD_CLOEXEC, 3);
    if (copies[i] < 0) ok = false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int i = 0; i < 3; ++i) {
    if (copies[i] >= 0) posix_spawn_file_actions_adddup2(&actions, copies[i], i);
  }
  // The new program inherits no other descriptor of ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!options.work_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.work_dir.c_str());
  // A host may block or ignore signals; the new program starts clean.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = ok ? posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ) : -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  for (int fd : copies) {
    if (fd >= 0) close(fd);
  }
  return rc == 0 ? static_cast<int64_t>(pid) : -1;
}

int WaitChild(int64_t pid, int64_t timeout_ms, int* exit_code) {
  if (pid <= 0) return -1;
  int status = 0;
  if (timeout_ms < 0) {
    pid_t r;
    while ((r = waitpid(static_cast<pid_t>(pid), &status, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid) return -1;
    if (exit_code) *exit_code = DecodeStatus(status);
    return 1;
  }
  pid_t r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  if (r < 0) return -1;
  if (r == 0 && timeout_ms > 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int pidfd = PidfdOpen(pid);
    while (r == 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
      } else {
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(2)));
      }
      r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
      if (r < 0) break;
    }
    if (pidfd >= 0) close(pidfd);
    if (r < 0) return -1;
  }
  if (r == 0) return 0;
  if (exit_code) *exit_code = DecodeStatus(status);
  return 1;
}

void ReleaseChild(int64_t pid) {
  if (pid <= 0) return;
  try {
    std::thread([pid] {
      int status;
      while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a thread the child stays a zombie until this process ends;
    // nothing else is harmed.
  }
}

bool ListProcesses(std::vector<ProcessInfo>* out) {
  out->clear();
  DIR* dir = opendir("/proc");
  if (!dir) return false;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (*name < '1' || *name > '9') continue;
    char* end = nullptr;
    long long pid = std::strtoll(name, &end, 10);
    if (*end) continue;
    ProcessInfo info;
    if (ReadProcess(pid, &info)) out->push_back(std::move(info));
  }
  closedir(dir);
  return true;
}

bool GetProcessInfo(int64_t pid, ProcessInfo* out) { return pid > 0 && ReadProcess(pid, out); }

int64_t CurrentProcessId() { return getpid(); }

bool ProcessAlive(int64_t pid) {
  if (pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

uint64_t ProcessStartTime(int64_t pid) {
  ProcessInfo info;
  std::string comm;
  return pid > 0 && ReadStat(pid, &info, &comm) ? info.start_time_ms : 0;
}

bool ProcessAliveSince(int64_t pid, uint64_t start_time_ms) {
  if (pid <= 0) return false;
  ProcessInfo info;
  std::string comm;
  int state = ReadStatState(pid, &info, &comm);
  if (state == 1) return start_time_ms == 0 || info.start_time_ms == start_time_ms;
  if (state == 0) return false;  // ended, not reaped yet
  // Unreadable: gone, or hidden by /proc (another user's). Nothing proves a
  // new owner of a hidden pid, and declaring a live process dead would purge
  // its records, so a process that exists counts as alive.
  return ProcessAlive(pid);
}

namespace {

// 1 or 0 when `pid` is this process (alive since its own start time), -1 for
// another. This process's pid is asked of the kernel only when the question
// may be about it (a forked child then learns its own).
int SelfAnswer(int64_t pid, uint64_t start_time_ms) {
  static std::atomic<int64_t> known_pid{0};
  static std::atomic<uint64_t> known_start{0};
  const int64_t known = known_pid.load(std::memory_order_acquire);
  if (known != 0 && pid != known) return -1;
  const int64_t self = getpid();
  if (known != self) {
    known_start.store(ProcessStartTime(self), std::memory_order_relaxed);
    known_pid.store(self, std::memory_order_release);
  }
  if (pid != self) return -1;
  return start_time_ms == 0 || start_time_ms == known_start.load(std::memory_order_relaxed) ? 1 : 0;
}

// The last "alive" answer per pid, with the start time it was for.
struct SeenAlive {
  struct Entry {
    uint64_t start;
    int64_t at_ms;
  };
  std::mutex lock;
  std::unordered_map<int64_t, Entry> entries;

  static int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  bool Within(int64_t pid, uint64_t start_time_ms, int64_t now, int max_age_ms) {
    std::lock_guard<std::mutex> g(lock);
    auto it = entries.find(pid);
    return it != entries.end() && it->second.start == start_time_ms && now - it->second.at_ms <= max_age_ms;
  }
  void Record(int64_t pid, uint64_t start_time_ms, int64_t now, bool alive) {
    std::lock_guard<std::mutex> g(lock);
    if (alive) {
      if (entries.size() > 4096) entries.clear();
      entries[pid] = Entry{start_time_ms, now};
    } else {
      entries.erase(pid);
    }
  }
};
SeenAlive& Seen() {
  static SeenAlive* seen = new SeenAlive();  // asked from threads that may outlive static destructors
  return *seen;
}

}  // namespace

bool ProcessAliveSinceCached(int64_t pid, uint64_t start_time_ms, int max_age_ms) {
  if (pid <= 0) return false;
  if (int self = SelfAnswer(pid, start_time_ms); self >= 0) return self == 1;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
    Seen().Record(pid, start_time_ms, 0, false);  // routing stops believing it too
    return false;
  }
  const int64_t now = SeenAlive::NowMs();
  if (Seen().Within(pid, start_time_ms, now, max_age_ms)) return true;
  const bool alive = ProcessAliveSince(pid, start_time_ms);
  Seen().Record(pid, start_time_ms, now, alive);
  return alive;
}

bool ProcessRecentlyAlive(int64_t pid, uint64_t start_time_ms, int max_age_ms) {
  if (pid <= 0) return false;
  if (int self = SelfAnswer(pid, start_time_ms); self >= 0) return self == 1;
  if (Seen().Within(pid, start_time_ms, SeenAlive::NowMs(), max_age_ms)) return true;
  return ProcessAliveSinceCached(pid, start_time_ms, max_age_ms);
}

int TerminateProcess(int64_t pid, uint64_t expected_start_time_ms) {
  // Never let 0 or a negative number reach kill(): they name process groups.
  if (pid <= 0) return kNoSuchProcess;
  auto from_errno = [](int e) { return e == EPERM ? kNotPermitted : kNoSuchProcess; };
  if (expected_start_time_ms == 0) {
    return kill(static_cast<pid_t>(pid), SIGKILL) == 0 ? kTerminated : from_errno(errno);
  }
  int pidfd = PidfdOpen(pid);
  if (pidfd < 0 && errno == ESRCH) return kNoSuchProcess;
  // With the descriptor held, the pid can no longer pass to another process,
  // so checking the start time now settles whose pid it is.
  ProcessInfo info;
  if (!ReadProcess(pid, &info) || info.start_time_ms != expected_start_time_ms) {
    if (pidfd >= 0) close(pidfd);
    return kNoSuchProcess;
  }
  int rc;
  if (pidfd >= 0) {
    rc = static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
    int e = errno;
    close(pidfd);
    errno = e;
  } else {
    rc = kill(static_cast<pid_t>(pid), SIGKILL);
  }
  return rc == 0 ? kTerminated : from_errno(errno);
}

}  // namespace qv::platform
