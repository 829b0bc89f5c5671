// The log writer and LogInit across real processes (log_test_helper).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QVLib/Dir.h"

namespace {

std::string Tmp() { return std::string(std::getenv("QV_TEST_TMP")) + "/"; }
std::string Helper() { return std::string(std::getenv("QV_TEST_HELPER_DIR")) + "/log_test_helper"; }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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
    ASSERT_EQ(Sh("QV_NOW=" + std::to_string(1000 + round) + " timeout 60 " + h + " loginit > " + o1 +
                 " & p1=$!; QV_NOW=" + std::to_string(5000 + round) + " timeout 60 " + h + " loginit > " + o2 +
                 " & p2=$!; wait $p1 && wait $p2"),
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
  EXPECT_EQ(Slurp(out).rfind("Create Mutex error: ", 0), 0u) << Slurp(out);
  EXPECT_NE(Slurp(file).find("[N]: N-1-"), std::string::npos);

  const std::string kid = QVLib::Dir::GetCurrentPath() + "kid.ini";
  std::remove(kid.c_str());
  ASSERT_EQ(Sh(env + "timeout 20 " + Helper() + " loginit > " + out), 0);
  std::string printed = Slurp(out);
  EXPECT_EQ(printed.substr(printed.find('\n') + 1), "");  // after the writer's message: no key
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

}  // namespace
