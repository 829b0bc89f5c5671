// The log writer and LogInit across real processes (log_test_helper).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "QVLib/Dir.h"
#include "QVLib/LogWriter.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "testing/test_util.h"

namespace {

std::string Tmp() { return std::string(std::getenv("QV_TEST_TMP")) + "/"; }
std::string Helper() { return std::string(std::getenv("QV_TEST_HELPER_DIR")) + "/log_test_helper"; }

using qvtest::Slurp;

// Runs a shell script; every wait inside is bounded by `timeout`.
int Sh(const std::string& script) { return std::system(("sh -c '" + script + "'").c_str()); }

TEST(LogProcesses, TwoWritersOfOneFileLeaveWholeLines) {
  const std::string file = Tmp() + "shared.log";
  std::remove(file.c_str());
  constexpr int kLines = 10000;
  const std::string h = Helper();
  ASSERT_EQ(Sh("timeout 120 " + h + " write " + file + " 10000 A & p1=$!; timeout 120 " + h + " write " + file +
               " 10000 B & p2=$!; wait $p1 && wait $p2"),
            0);

  std::string text = Slurp(file);
  int next[2] = {0, 0};
  size_t pos = 0, lines = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "torn last line";
    std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    ++lines;
    // "[][shared][MM-DD HH:MM:SS.mmm][A]: A-<n>-AAAA..."
    size_t tag = line.find("][", 20);
    ASSERT_EQ(line.rfind("[][shared][", 0), 0u) << line.substr(0, 80);
    ASSERT_NE(tag, std::string::npos);
    char who = line[tag + 2];
    ASSERT_TRUE(who == 'A' || who == 'B') << line.substr(0, 80);
    std::string expect = std::string("[") + who + "]: " + who + "-" + std::to_string(next[who - 'A']) + "-" +
                         std::string(300, who);
    ASSERT_EQ(line.substr(tag + 1), expect) << "line " << lines;
    ++next[who - 'A'];
  }
  EXPECT_EQ(lines, size_t{2 * kLines});
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

TEST(LogProcesses, AWriterKilledWhileHoldingTheMutexDoesNotStopOthers) {
  const std::string file = Tmp() + "after_kill.log";
  const std::string out = Tmp() + "holder.out";
  std::remove(file.c_str());
  std::remove(out.c_str());
  const std::string h = Helper();
  // Start a holder, wait (bounded) until it holds the mutex, kill it, then
  // a new writer must get through within its time-out.
  int rc = Sh(h + " hold > " + out + " & p=$!; i=0; while [ $i -lt 200 ] && ! grep -q held " + out +
              "; do sleep 0.05; i=$((i+1)); done; grep -q held " + out + " || exit 5; kill -9 $p; wait $p; " +
              "timeout 20 " + h + " write " + file + " 1 Z");
  EXPECT_EQ(rc, 0);
  EXPECT_NE(Slurp(file).find("[Z]: Z-0-"), std::string::npos);
}

TEST(LogProcesses, ConcurrentLogInitsAgreeOnOneInstallationKey) {
  const std::string kid = QVLib::Dir::GetCurrentPath() + "kid.ini";
  const std::string h = Helper();
  for (int round = 0; round < 4; ++round) {
    std::remove(kid.c_str());
    const std::string o1 = Tmp() + "key1", o2 = Tmp() + "key2";
    // Different clocks seed different keys: only the mutex makes them agree.
    // Both wait at a gate that opens once both are ready, so their LogInit
    // calls overlap rather than one finding the other's finished file.
    const std::string gate = Tmp() + "gate" + std::to_string(round);
    ASSERT_EQ(Sh("rm -f " + gate + " " + gate + ".*; QV_NOW=" + std::to_string(1000 + round) + " timeout 60 " + h +
                 " loginit " + gate + " > " + o1 + " & p1=$!; QV_NOW=" + std::to_string(5000 + round) +
                 " timeout 60 " + h + " loginit " + gate + " > " + o2 + " & p2=$!; i=0; " +
                 "while [ $(ls " + gate + ".*.ready 2>/dev/null | wc -l) -lt 2 ] && [ $i -lt 400 ]; " +
                 "do sleep 0.05; i=$((i+1)); done; touch " + gate + "; wait $p1 && wait $p2"),
              0);
    std::string k1 = Slurp(o1), k2 = Slurp(o2);
    EXPECT_FALSE(k1.empty());
    EXPECT_EQ(k1, k2) << "round " << round;
    std::string ini = Slurp(kid);
    EXPECT_EQ(ini, "[Data]\r\nRandomNumber=" + k1 + "\r\n");
  }
}

TEST(LogProcesses, WithoutNamedMutexesLinesAreStillWrittenAndTheKeyStaysEmpty) {
  // A runtime folder that cannot be made: no named mutex can be created.
  const std::string env = "XDG_RUNTIME_DIR=/proc/no-such-runtime-dir ";
  const std::string file = Tmp() + "unsynchronised.log", out = Tmp() + "nomutex.out";
  std::remove(file.c_str());
  ASSERT_EQ(Sh(env + "timeout 20 " + Helper() + " write " + file + " 2 N > " + out), 0);
  const std::string err = Tmp() + "nomutex.err";
  ASSERT_EQ(Sh(env + "timeout 20 " + Helper() + " write " + file + " 1 N > " + out + " 2> " + err), 0);
  // Standard output belongs to the program's user (scripts read it).
  EXPECT_EQ(Slurp(out), "");
  EXPECT_EQ(Slurp(err).rfind("Create Mutex error: ", 0), 0u) << Slurp(err);
  EXPECT_NE(Slurp(file).find("[N]: N-1-"), std::string::npos);

  const std::string kid = QVLib::Dir::GetCurrentPath() + "kid.ini";
  std::remove(kid.c_str());
  ASSERT_EQ(Sh(env + "timeout 20 " + Helper() + " loginit > " + out + " 2>/dev/null"), 0);
  EXPECT_EQ(Slurp(out), "");  // no key
  EXPECT_EQ(Slurp(kid), "");
}

TEST(LogProcesses, AFreshDataRootGetsItsLogFolder) {
  // Nothing else creates "Log/" below a new data root; without it every line
  // would be lost.
  const std::string root = Tmp() + "fresh-root-" + std::to_string(std::rand());
  ASSERT_EQ(Sh("QV_COMMON_APPDATA=" + root + " timeout 20 " + Helper() + " line first.txt"), 0);
  EXPECT_NE(Slurp(root + "/qelvanday/QVRili/Log/first.txt").find("[H]: facade line\r\n"), std::string::npos);
  Sh("rm -rf " + root);
}

// Splits a log file into its lines; false when the text does not end with a
// line break or a line is not one the helper writes whole.
bool WholeLines(const std::string& text, std::vector<std::string>* lines) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) return false;
    std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    if (line.rfind("[][", 0) != 0) return false;
    size_t tag = line.find("]: ");
    if (tag == std::string::npos) return false;
    char who = line[tag - 1];
    std::string body = line.substr(tag + 3);
    size_t dash = body.find('-', 2);
    if (body.size() < 3 || body[0] != who || dash == std::string::npos || body.substr(dash + 1) != std::string(300, who)) {
      return false;
    }
    lines->push_back(body.substr(0, dash));
  }
  return true;
}

TEST(LogProcesses, ALineLimitedByTheFileSizeLeavesNoFragment) {
  const std::string file = Tmp() + "limited.log";
  std::remove(file.c_str());
  // About 14 lines fit; the 15th is cut short by the limit and must go whole.
  ASSERT_EQ(Sh("timeout 20 " + Helper() + " limited 5000 " + file + " 20 L"), 0);
  std::string text = Slurp(file);
  EXPECT_LT(text.size(), 5000u);
  ASSERT_EQ(Sh("timeout 20 " + Helper() + " write " + file + " 1 Z"), 0);
  std::vector<std::string> lines;
  ASSERT_TRUE(WholeLines(Slurp(file), &lines)) << Slurp(file).substr(text.size() > 400 ? text.size() - 400 : 0);
  ASSERT_GE(lines.size(), 2u);
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], "L-" + std::to_string(i));
  EXPECT_EQ(lines.back(), "Z-0");
}

// Waits (bounded) until process `pid` sleeps: here, blocked on the log mutex.
bool WaitUntilSleeping(int64_t pid) {
  for (int i = 0; i < 2000; ++i) {
    std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(LogProcesses, ALineWaitingWhileTheFileIsReplacedLandsInTheNewFile) {
  // LogInit trims act.log by writing a new file and renaming it over the old
  // one while it holds the log mutex. A writer waiting for the mutex at that
  // moment must write into the new file, not into the replaced one.
  const std::string file = Tmp() + "replaced.log";
  ASSERT_TRUE(qv::platform::WriteFileAtomically(file, "old\r\n"));
  QVLib::QVLog::QVLogMutex mutex;
  mutex.Lock();
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  qv::platform::SpawnOptions options;
  options.argv = {Helper(), "ready-write", file, "W"};
  options.std_out = out[1];
  const int64_t pid = qv::platform::Spawn(options);
  ::close(out[1]);
  ASSERT_GT(pid, 0);
  char ready[6] = {};
  pollfd p{out[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  ASSERT_EQ(::read(out[0], ready, 5), 5);
  ::close(out[0]);
  ASSERT_TRUE(WaitUntilSleeping(pid));

  ASSERT_TRUE(qv::platform::WriteFileAtomically(file, "new\r\n"));  // as the trim does
  mutex.Unlock();
  int exit_code = -1;
  ASSERT_EQ(qv::platform::WaitChild(pid, 20000, &exit_code), 1);
  EXPECT_EQ(exit_code, 0);
  std::string text = Slurp(file);
  EXPECT_EQ(text.rfind("new\r\n", 0), 0u);
  EXPECT_NE(text.find("[W]: W-0-\r\n"), std::string::npos) << text;
}

}  // namespace
