// Process search, termination and launching with real processes. Every
// process a test targets was started by that test from a copy of a helper
// program inside the test's own temporary folder, under a name that holds
// this test's pid, so no other process on the machine can match.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "QVLib/Process.h"
#include "QVLib/System.h"
#include "QVLib/SystemInfo.h"
#include "platform/process.h"

namespace fs = std::filesystem;
namespace platform = qv::platform;

namespace {

using Clock = std::chrono::steady_clock;

// Helpers sit next to the running test binary, found through /proc/self/exe.
fs::path TestsDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }
fs::path ProcHelper() { return TestsDir() / "qv_proc_helper"; }
fs::path LibHelper() { return TestsDir() / "qvlib_system_helper"; }

std::string Unique(const std::string& stem) { return stem + "-" + std::to_string(platform::CurrentProcessId()); }

// The first field after "Uid:" is the real uid, so this checks whether the real user is root. A
// missing line gives false.
bool RunningAsRoot() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      int real = -1;
      fields >> real;
      return real == 0;
    }
  return false;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(std::getenv("QV_TEST_TMP")) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Group and others may read and enter the folder, so a helper dropped to another user can
    // still run the copies placed in it.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  void TearDown() override {
    // Only children not reaped yet are signalled: their pid cannot have
    // passed to another process.
    for (int64_t pid : started_) {
      // Children already reaped by a test are skipped. Only those WaitChild reports as still
      // running are signalled and then reaped.
      if (platform::WaitChild(pid, 0, nullptr) != 0) continue;
      platform::TerminateProcess(pid);
      platform::WaitChild(pid, 10000, nullptr);
    }
    fs::remove_all(dir_);
  }

  // Copies a helper to dir_/sub/name (folders created, readable by all).
  fs::path Copy(const fs::path& helper, const std::string& sub, const std::string& name) {
    fs::path target = dir_ / sub / name;
    fs::create_directories(target.parent_path());
    fs::permissions(target.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(helper, target, fs::copy_options::overwrite_existing);
    return target;
  }

  int64_t Start(std::vector<std::string> argv) {
    platform::SpawnOptions o;
    o.argv = std::move(argv);
    int64_t pid = platform::Spawn(o);
    EXPECT_GT(pid, 0) << o.argv[0];
    if (pid > 0) started_.push_back(pid);
    return pid;
  }

  // Waits (bounded) for a started process to end; its exit code, or -1000
  // when it did not end in time.
  int Finish(int64_t pid, int64_t ms = 20000) {
    int code = -1;
    return platform::WaitChild(pid, ms, &code) == 1 ? code : -1000;
  }

  // True while a child of ours is still running (it is reaped when it ended).
  bool Running(int64_t pid) { return platform::WaitChild(pid, 0, nullptr) == 0; }

  // Victims are not reaped by the code under test, so an ended one is a
  // zombie until we wait: give the kill a moment to land.
  bool EndsSoon(int64_t pid) { return platform::WaitChild(pid, 10000, nullptr) == 1; }

  fs::path dir_;
  std::vector<int64_t> started_;
};

// A case-insensitive substring of the name must match, while the name plus an extra letter must
// not. After the kill, EndsSoon reaps the victim so its entry has left the list before the last
// check.
TEST_F(ProcessTest, CheckProcessExistMatchesASubstringOfTheName) {
  const std::string name = Unique("QvVictimLongName");
  int64_t pid = Start({Copy(ProcHelper(), "a", name).string(), "sleep", "30000"});
  EXPECT_TRUE(QVLib::Process::CheckProcessExist(name));
  EXPECT_TRUE(QVLib::Process::CheckProcessExist("victimlongname-" + std::to_string(platform::CurrentProcessId())));
  EXPECT_FALSE(QVLib::Process::CheckProcessExist(name + "x"));
  platform::TerminateProcess(pid);
  ASSERT_TRUE(EndsSoon(pid));
  EXPECT_FALSE(QVLib::Process::CheckProcessExist(name));
}

// The upper-cased path of dir_/a must match processes under dir_/A and dir_/A/deeper regardless of
// case, and must spare dir_/B. A second scan finds no match and returns false.
TEST_F(ProcessTest, KillProcessByPathEndsOnlyProcessesUnderThePath) {
  const std::string name = Unique("qv-bypath");
  int64_t a1 = Start({Copy(ProcHelper(), "A", name).string(), "sleep", "30000"});
  int64_t a2 = Start({Copy(ProcHelper(), "A/deeper", name).string(), "sleep", "30000"});
  int64_t b = Start({Copy(ProcHelper(), "B", name).string(), "sleep", "30000"});
  std::string upper = (dir_ / "a").string();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(QVLib::Process::KillProcessByPath(upper));  // case is ignored
  EXPECT_TRUE(EndsSoon(a1));
  EXPECT_TRUE(EndsSoon(a2));
  EXPECT_TRUE(Running(b));
  EXPECT_FALSE(QVLib::Process::KillProcessByPath((dir_ / "A").string()));  // none left
}

// The killer is a copy of the library helper placed beside the first victim. Its final argument 1
// limits the kill to the killer's own directory, while 0 reaches any directory. Every run must
// exit with 1.
TEST_F(ProcessTest, KillProcessByNameHonoursTheDirectoryFlagAndSparesItself) {
  const std::string victim = Unique("qv-byname");
  const std::string killer_name = Unique("qv-killer");
  fs::path killer = Copy(LibHelper(), "home", killer_name);
  int64_t here = Start({Copy(ProcHelper(), "home", victim).string(), "sleep", "30000"});
  int64_t there = Start({Copy(ProcHelper(), "other", victim).string(), "sleep", "30000"});
  int64_t twin = Start({killer.string(), "sleep", "30000"});  // bears the killer's own name

  EXPECT_EQ(Finish(Start({killer.string(), "kill-by-name", victim, "1"})), 1);
  EXPECT_TRUE(EndsSoon(here));
  EXPECT_TRUE(Running(there));  // not in the killer's directory

  std::string upper = victim;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(Finish(Start({killer.string(), "kill-by-name", upper, "0"})), 1);
  EXPECT_TRUE(EndsSoon(there));

  // Its own name: the twin goes, the caller lives on to report 1 (a caller
  // that ended itself would report 128 + 9).
  EXPECT_EQ(Finish(Start({killer.string(), "kill-by-name", killer_name, "0"})), 1);
  EXPECT_TRUE(EndsSoon(twin));
}

// Runs each scan mode as the user nobody (uid 65534), with two victims bearing one name. The
// root-owned victim cannot be signalled, and the scan meets it first. The scan must still go on to
// end the nobody-owned one and report 1.
TEST_F(ProcessTest, ScansSkipProcessesThatCannotBeSignalledAndGoOn) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to start processes of two users";
  const std::string nobody = "65534";
  struct Case {
    const char* mode;
    std::string name;
  } cases[] = {{"kill-by-name", Unique("qv-perm-name")}, {"kill-by-path", Unique("qv-perm-path")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::path victim = Copy(ProcHelper(), c.name, c.name);
    // Started first, so the scan meets it before the other one.
    int64_t root_owned = Start({victim.string(), "sleep", "30000"});
    int64_t nobody_owned = Start({ProcHelper().string(), "as-user", nobody, nobody, victim.string(), "sleep", "30000"});
    // Wait until it has dropped to nobody and runs the victim program.
    platform::ProcessInfo info;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    // The as-user helper changes user and then runs the victim program. The loop waits, up to 10
    // s, until the process's listed name has become the victim's.
    while (!(platform::GetProcessInfo(nobody_owned, &info) && info.name == c.name) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(info.name, c.name);
    std::string target = std::string(c.mode) == "kill-by-name" ? c.name : victim.string();
    std::vector<std::string> killer = {ProcHelper().string(), "as-user", nobody, nobody, LibHelper().string(), c.mode, target};
    if (std::string(c.mode) == "kill-by-name") killer.push_back("0");
    EXPECT_EQ(Finish(Start(killer)), 1);
    EXPECT_TRUE(EndsSoon(nobody_owned));
    EXPECT_TRUE(Running(root_owned));
  }
}

// Two copies at the same path must end, while a same-named copy at another path must live. The
// second run finds no other instance and exits with 0.
TEST_F(ProcessTest, KillOtherInstanceEndsOnlyCopiesOfThisProgramAtThisPath) {
  const std::string name = Unique("qv-instance");
  fs::path program = Copy(LibHelper(), "inst", name);
  int64_t other1 = Start({program.string(), "sleep", "30000"});
  int64_t other2 = Start({program.string(), "sleep", "30000"});
  int64_t elsewhere = Start({Copy(LibHelper(), "elsewhere", name).string(), "sleep", "30000"});
  EXPECT_EQ(Finish(Start({program.string(), "kill-other-instance"})), 1);
  EXPECT_TRUE(EndsSoon(other1));
  EXPECT_TRUE(EndsSoon(other2));
  EXPECT_TRUE(Running(elsewhere));
  EXPECT_EQ(Finish(Start({program.string(), "kill-other-instance"})), 0);
}

TEST_F(ProcessTest, ProcessExecutorRunsWithRecordWorkDirAndWait) {
  using QVLib::Process::ProcessExecutor;
  const std::string helper = "\"" + ProcHelper().string() + "\"";
  ProcessExecutor exec;
  // A new executor starts with only the show-window flag set and SW_SHOW.
  EXPECT_EQ(exec.GetStartupInfo().flags, ProcessExecutor::STARTF_USESHOWWINDOW);
  EXPECT_EQ(exec.GetStartupInfo().show_window, ProcessExecutor::SW_SHOW);
  EXPECT_EQ(exec.Exec(helper + " exit 42", true), 42);
  // A missing program and an empty command line both give -1 from Exec, not an exit code.
  EXPECT_EQ(exec.Exec("\"" + (dir_ / "missing").string() + "\" x", true), -1);
  EXPECT_EQ(exec.Exec("", true), -1);

  exec.SetSize(640, 480);
  exec.SetPosition(3, 4);
  exec.SetShowWindowFlag(ProcessExecutor::SW_HIDE);
  fs::path out = dir_ / "out.txt";
  FILE* f = std::fopen(out.c_str(), "w");
  ASSERT_NE(f, nullptr);
  exec.SetStdOut(fileno(f));
  exec.SetWorkDirectory(dir_.string());
  const auto& si = exec.GetStartupInfo();
  // The four setters called above each add one flag, so flags is the OR of four bits.
  EXPECT_EQ(si.flags, 0x1u | 0x2u | 0x4u | 0x100u);
  EXPECT_EQ(si.show_window, ProcessExecutor::SW_HIDE);
  EXPECT_EQ(si.width, 640);
  EXPECT_EQ(si.y, 4);
  EXPECT_EQ(exec.Exec(helper + " cwd", true), 0);
  std::fclose(f);
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  // The helper prints its working directory into the redirected file. The comparison uses the
  // canonical form of dir_, since QV_TEST_TMP may hold symlinks.
  EXPECT_EQ(line, fs::canonical(dir_).string());

  // Without wait: 0 at once, and the program still runs to its end.
  auto t0 = Clock::now();
  EXPECT_EQ(exec.Exec(helper + " mark started", false), 0);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!fs::exists(dir_ / "started") && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(fs::exists(dir_ / "started"));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
}

TEST_F(ProcessTest, RunAsAdminWaitsAsLongAsAsked) {
  using QVLib::System::RunAsAdmin;
  const std::string helper = ProcHelper().string();
  auto t0 = Clock::now();
  // Every refused launch must return 0xFFFFFFFF, and all three together must finish within 500 ms.
  EXPECT_EQ(RunAsAdmin((dir_ / "missing").string(), "", 1, 10000), 0xFFFFFFFFu);
  EXPECT_EQ(RunAsAdmin("", "", 1, 10000), 0xFFFFFFFFu);
  EXPECT_EQ(RunAsAdmin(dir_.string(), "", 1, 10000), 0xFFFFFFFFu);  // a folder is no program
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));

  EXPECT_EQ(RunAsAdmin(helper, "exit 3", 1, 10000), 3u);
  EXPECT_EQ(RunAsAdmin(helper, "mark \"" + (dir_ / "with blank").string() + "\"", 1, 0xFFFFFFFF), 0u);
  EXPECT_TRUE(fs::exists(dir_ / "with blank"));

  t0 = Clock::now();
  // A wait of 0 returns 0 at once. A 30 ms wait on a running program returns 259, and neither call
  // may block for the program's full run.
  EXPECT_EQ(RunAsAdmin(helper, "sleep 1000", 1, 0), 0u);
  EXPECT_EQ(RunAsAdmin(helper, "sleep 1000", 1, 30), 259u);  // still active
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(800));

  std::ofstream(dir_ / "plain.txt") << "not a program";
  EXPECT_EQ(RunAsAdmin((dir_ / "plain.txt").string(), "", 1, 10000), 0xFFFFFFFFu);
}

TEST_F(ProcessTest, Win32ExecJoinsDirectoryAndCommand) {
  using QVLib::utility::win32exec;
  fs::path prog = Copy(ProcHelper(), "a", "prog");
  const std::string dir = prog.parent_path().string();
  struct Case {
    std::string command, directory, mark;
  } cases[] = {
      {"prog mark one", dir, "one"},
      {"prog mark two", dir + "/", "two"},
      {prog.string() + " mark " + (dir_ / "a" / "three").string(), "", "three"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mark);
    fs::path expected = prog.parent_path() / c.mark;
    QVLib::utility::ProcessHandle h = win32exec(c.command, c.directory, true);
    EXPECT_GT(h, 0);
    EXPECT_TRUE(fs::exists(expected));  // ran, in that directory, and ended
    fs::remove(expected);
  }
  EXPECT_EQ(win32exec("missing-program", dir, true), -1);
  // A command line of over 1100 characters must give -1 instead of being run in cut-down form.
  EXPECT_EQ(win32exec("prog mark " + std::string(1100, 'x'), dir, true), -1);  // too long: refused, not cut

  QVLib::utility::ProcessHandle h = win32exec("prog mark later", dir, false);
  EXPECT_GT(h, 0);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!fs::exists(prog.parent_path() / "later") && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(fs::exists(prog.parent_path() / "later"));
}

// The returned function pointer is called to prove it is the real getpid. FreeLibrary must also
// accept a null module.
TEST(Modules, FindFunctonFormModuleLoadsOnlyWhenTheFunctionExists) {
  void* function = nullptr;
  QVLib::System::ModuleHandle module = QVLib::System::FindFunctonFormModule("libc.so.6", "getpid", function);
  ASSERT_NE(module, nullptr);
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)()>(function)(), platform::CurrentProcessId());
  QVLib::System::FreeLibrary(module);
  QVLib::System::FreeLibrary(nullptr);

  // When the lookup fails, the out-parameter must keep whatever value it held before the call.
  void* untouched = &function;
  EXPECT_EQ(QVLib::System::FindFunctonFormModule("libc.so.6", "qv_no_such_function", untouched), nullptr);
  EXPECT_EQ(untouched, &function);
  EXPECT_EQ(QVLib::System::FindFunctonFormModule("/nonexistent/libqv.so", "f", untouched), nullptr);
}

}  // namespace
