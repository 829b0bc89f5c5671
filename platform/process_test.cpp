#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/test_util.h"

namespace fs = std::filesystem;

namespace qv::platform {
namespace {

fs::path Helper() { return fs::read_symlink("/proc/self/exe").parent_path() / "qv_proc_helper"; }

fs::path TempDir(const std::string& name) {
  fs::path dir = fs::path(std::getenv("QV_TEST_TMP")) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

using qvtest::Slurp;

std::string Quote(const fs::path& p) { return "\"" + p.string() + "\""; }

SpawnOptions Cmd(const std::string& command_line) {
  SpawnOptions o;
  o.command_line = command_line;
  return o;
}

// Runs the helper with its output in a file and returns that output.
std::string RunCapture(const std::string& command_line, const std::string& work_dir, int* code) {
  fs::path out = TempDir("capture") / "out.txt";
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  SpawnOptions o;
  o.command_line = command_line;
  o.work_dir = work_dir;
  o.std_out = fd;
  int64_t pid = Spawn(o);
  close(fd);
  if (pid <= 0) return "<not started>";
  EXPECT_EQ(WaitChild(pid, 10000, code), 1);
  return Slurp(out);
}

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog", {"prog"}},
      {"  prog  a   b ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" -a", {"C:\\Program Files\\x.exe", "-a"}},
      {"C:\\dir\\x.exe a\\b", {"C:\\dir\\x.exe", "a\\b"}},
      {"p \"two words\" three", {"p", "two words", "three"}},
      {"p a\\\"b", {"p", "a\"b"}},           // odd backslashes: literal quote
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},   // even backslashes: quote groups
      {"p \"a\"\"b\"", {"p", "a\"b"}},       // "" inside quotes
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"\"unterminated prog", {"unterminated prog"}},
      {"p\ta\tb", {"p", "a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(Spawn, ReturnsExitCodesAndRefusesWhatCannotStart) {
  int code = -5;
  int64_t pid = Spawn(Cmd(Quote(Helper()) + " exit 7"));
  ASSERT_GT(pid, 0);
  ASSERT_EQ(WaitChild(pid, -1, &code), 1);
  EXPECT_EQ(code, 7);
  EXPECT_EQ(WaitChild(pid, -1, &code), -1);  // already reaped

  fs::path dir = TempDir("refuse");
  std::ofstream(dir / "not-executable") << "x";
  EXPECT_EQ(Spawn(Cmd((dir / "missing").string())), -1);
  EXPECT_EQ(Spawn(Cmd((dir / "not-executable").string())), -1);
  EXPECT_EQ(Spawn(Cmd("qv-no-such-program-anywhere")), -1);
  EXPECT_EQ(Spawn(Cmd("")), -1);
  SpawnOptions bad_dir = Cmd(Quote(Helper()) + " exit 0");
  bad_dir.work_dir = (dir / "no-such-dir").string();
  EXPECT_EQ(Spawn(bad_dir), -1);
}

TEST(Spawn, PassesArgumentsWorkDirAndStandardHandlesOnly) {
  int code = -1;
  EXPECT_EQ(RunCapture(Quote(Helper()) + " args \"a b\" c\\\"d", "", &code), "a b\nc\"d\n");
  {
    fs::path out = TempDir("argv") / "out.txt";
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    SpawnOptions o;
    o.argv = {Helper().string(), "args", "https://x/?a=\"1\"&b=c d", "\\\\"};
    o.std_out = fd;
    int64_t pid = Spawn(o);
    close(fd);
    ASSERT_EQ(WaitChild(pid, 10000, &code), 1);
    EXPECT_EQ(Slurp(out), "https://x/?a=\"1\"&b=c d\n\\\\\n");  // taken verbatim
  }
  fs::path dir = TempDir("workdir");
  EXPECT_EQ(RunCapture(Quote(Helper()) + " cwd", dir.string(), &code), fs::canonical(dir).string() + "\n");

  // A descriptor of ours that is not marked close-on-exec must not leak.
  int leaky = open("/dev/null", O_RDONLY);
  EXPECT_EQ(RunCapture(Quote(Helper()) + " fds", "", &code), "0\n");
  close(leaky);

  // Standard input and error can be redirected too, even to descriptor 1.
  fs::path in = dir / "in.txt";
  std::ofstream(in) << "piped text";
  int in_fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
  fs::path out = dir / "err.txt";
  int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  SpawnOptions o = Cmd(Quote(Helper()) + " cat");
  o.std_in = in_fd;
  o.std_out = out_fd;
  int64_t pid = Spawn(o);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(WaitChild(pid, 10000, &code), 1);
  EXPECT_EQ(Slurp(out), "piped text");
  o = Cmd(Quote(Helper()) + " err oops");
  o.std_err = out_fd;
  pid = Spawn(o);
  ASSERT_EQ(WaitChild(pid, 10000, &code), 1);
  EXPECT_EQ(Slurp(out), "piped textoops");
  close(in_fd);
  close(out_fd);
}

TEST(Spawn, FindsUnquotedProgramPathsWithBlanks) {
  fs::path dir = TempDir("with blank") / "sub dir";
  fs::create_directories(dir);
  fs::copy_file(Helper(), dir / "helper");
  int code = -1;
  EXPECT_EQ(RunCapture((dir / "helper").string() + " args x y", "", &code), "x\ny\n");
}

TEST(Processes, ListLivenessAndTermination) {
  fs::path dir = TempDir("victims");
  fs::copy_file(Helper(), dir / "qv-victim-helper");
  int64_t pid = Spawn(Cmd(Quote(dir / "qv-victim-helper") + " sleep 60000"));
  ASSERT_GT(pid, 0);
  int code = -1;
  EXPECT_EQ(WaitChild(pid, 0, &code), 0);
  EXPECT_EQ(WaitChild(pid, 20, &code), 0);

  std::vector<ProcessInfo> list;
  ASSERT_TRUE(ListProcesses(&list));
  auto it = std::find_if(list.begin(), list.end(), [&](const ProcessInfo& p) { return p.pid == pid; });
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->name, "qv-victim-helper");
  EXPECT_EQ(it->exe_path, fs::canonical(dir / "qv-victim-helper").string());
  EXPECT_EQ(it->parent_pid, CurrentProcessId());
  EXPECT_GT(it->start_time_ms, 0u);
  ProcessInfo one;
  ASSERT_TRUE(GetProcessInfo(pid, &one));
  EXPECT_EQ(one.start_time_ms, it->start_time_ms);
  EXPECT_TRUE(ProcessAlive(pid));
  // Identity is pid and start time: the same pid with another start time is
  // another (here: no) process.
  EXPECT_EQ(ProcessStartTime(pid), it->start_time_ms);
  EXPECT_TRUE(ProcessAliveSince(pid, it->start_time_ms));
  EXPECT_TRUE(ProcessAliveSince(pid, 0));
  EXPECT_FALSE(ProcessAliveSince(pid, it->start_time_ms + 10));
  EXPECT_FALSE(ProcessAliveSince(0, 0));
  // The reusing form agrees, for this process too.
  EXPECT_TRUE(ProcessAliveSinceCached(pid, it->start_time_ms, 60000));
  EXPECT_TRUE(ProcessAliveSinceCached(pid, it->start_time_ms, 60000));
  EXPECT_FALSE(ProcessAliveSinceCached(pid, it->start_time_ms + 10, 60000));
  EXPECT_TRUE(ProcessAliveSinceCached(CurrentProcessId(), ProcessStartTime(CurrentProcessId()), 0));
  EXPECT_FALSE(ProcessAliveSinceCached(CurrentProcessId(), ProcessStartTime(CurrentProcessId()) + 10, 0));

  // A stale start time means the pid may name another process: no signal.
  EXPECT_EQ(TerminateProcess(pid, it->start_time_ms + 1), kNoSuchProcess);
  EXPECT_EQ(WaitChild(pid, 0, &code), 0);
  EXPECT_FALSE(ProcessAlive(0));  // 0 names a process group, not a process

  ASSERT_TRUE(ProcessAliveSinceCached(pid, it->start_time_ms, 60000));  // the last answer is "yes"
  EXPECT_EQ(TerminateProcess(pid, it->start_time_ms), kTerminated);
  ASSERT_EQ(WaitChild(pid, 10000, &code), 1);
  EXPECT_EQ(code, 128 + 9);
  EXPECT_FALSE(ProcessAlive(pid));
  EXPECT_FALSE(GetProcessInfo(pid, &one));
  EXPECT_FALSE(ProcessAliveSince(pid, it->start_time_ms));
  // Reaped: for routing, believed alive while the last "yes" is recent
  // enough; otherwise dead at once, whatever was seen a moment ago (and
  // that answer ends the routing belief too).
  EXPECT_TRUE(ProcessRecentlyAlive(pid, it->start_time_ms, 60000));
  EXPECT_FALSE(ProcessRecentlyAlive(pid, it->start_time_ms + 10, 60000));
  EXPECT_FALSE(ProcessAliveSinceCached(pid, it->start_time_ms, 60000));
  EXPECT_FALSE(ProcessRecentlyAlive(pid, it->start_time_ms, 60000));
  EXPECT_EQ(ProcessStartTime(pid), 0u);
}

TEST(Processes, ReleasedChildrenAreReaped) {
  int64_t pid = Spawn(Cmd(Quote(Helper()) + " exit 0"));
  ASSERT_GT(pid, 0);
  ReleaseChild(pid);
  // kill(pid, 0) still succeeds on a zombie, so liveness turning false means
  // the child was reaped.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ProcessAlive(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(ProcessAlive(pid));
}

TEST(Processes, ListsZombiesNot) {
  int64_t pid = Spawn(Cmd(Quote(Helper()) + " exit 0"));
  ASSERT_GT(pid, 0);
  // Wait until it has ended without reaping it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  ProcessInfo info;
  while (GetProcessInfo(pid, &info) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(GetProcessInfo(pid, &info));
  EXPECT_TRUE(ProcessAlive(pid));  // still a zombie
  EXPECT_FALSE(ProcessAliveSince(pid, 0));  // but it has ended
  EXPECT_EQ(ProcessStartTime(pid), 0u);
  int code = -1;
  EXPECT_EQ(WaitChild(pid, -1, &code), 1);
}

}  // namespace
}  // namespace qv::platform
