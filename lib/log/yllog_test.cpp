/*
 * Tests for YL_Log with the wall clock fixed, so every timestamp in a line is known in advance.
 * They check the exact bytes of a line for each level and for several kinds of file name. They
 * also check that a megabyte message and the line after it are both appended whole, and that a
 * failed open still frees the log mutex for other threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "QVLib/LogWriter.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "testing/test_util.h"

namespace {

// The test runs with TZ=UTC0 and an identity file holding the id 2236.
constexpr int64_t kMay14 = 1400058187045000;  // 2014-05-14 09:03:07.045 UTC

// QV_TEST_TMP must be set, because every log file in these tests is written below it.
std::string Dir() { return std::string(std::getenv("QV_TEST_TMP")) + "/"; }

using qvtest::Slurp;

// Builds the thread prefix the same way BuildLine does, for the calling thread.
std::string ThreadPart() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "ThreadID:%04d ", qv::platform::CurrentThreadId());
  return buf;
}

class LogWriter : public testing::Test {
 protected:
  // Fixes the clock at kMay14 for every test; TearDown passes nullptr to bring back the real
  // clock.
  void SetUp() override { qv::platform::SetWallClockForTesting([] { return kMay14; }); }
  void TearDown() override { qv::platform::SetWallClockForTesting(nullptr); }
};

// Levels 0 to 3 get the thread prefix and a level word, and level 4 gets no prefix at all. Any
// other value keeps the thread part but gets no word. The name field is empty whenever
// GetFileNameWithoutExtension fails, as for a name with no dot or a dot before the last separator.
TEST_F(LogWriter, LinesCarryPrefixIdNameTimeAndTag) {
  const std::string t = ThreadPart();
  struct Case {
    std::string file;
    int level;
    std::string message, line;
  } cases[] = {
      {"core.log", 0, "text", t + "DEBUG   [2236][core][05-14 09:03:07.045][QVCore]: text\r\n"},
      {"core.log", 1, "text", t + "NOTICE  [2236][core][05-14 09:03:07.045][QVCore]: text\r\n"},
      {"core.log", 2, "text", t + "WARNING [2236][core][05-14 09:03:07.045][QVCore]: text\r\n"},
      {"core.log", 3, "text", t + "FATAL   [2236][core][05-14 09:03:07.045][QVCore]: text\r\n"},
      {"core.log", 4, "text", "[2236][core][05-14 09:03:07.045][QVCore]: text\r\n"},
      {"core.log", 7, "text", t + "[2236][core][05-14 09:03:07.045][QVCore]: text\r\n"},
      {"core.log", -1, "text", t + "[2236][core][05-14 09:03:07.045][QVCore]: text\r\n"},
      {"no_dot", 4, "text", "[2236][][05-14 09:03:07.045][QVCore]: text\r\n"},
      {"dir.d/plain", 4, "text", "[2236][][05-14 09:03:07.045][QVCore]: text\r\n"},
      {"two.dots.txt", 4, "text", "[2236][two.dots][05-14 09:03:07.045][QVCore]: text\r\n"},
      // Continuation lines get no prefix; every LF is written as CR LF.
      {"core.log", 4, "a\nb\n", "[2236][core][05-14 09:03:07.045][QVCore]: a\r\nb\r\n\r\n"},
  };
  // dir.d is made a folder, so that in dir.d/plain the only dot lies before the last separator.
  std::remove((Dir() + "dir.d").c_str());
  ASSERT_EQ(std::system(("mkdir -p '" + Dir() + "dir.d'").c_str()), 0);
  for (const Case& c : cases) {
    std::string path = Dir() + c.file;
    // Each file is removed first so that it holds exactly the one line written to it.
    std::remove(path.c_str());
    QVLib::QVLog::YL_Log(path, c.level, "QVCore", c.message);
    EXPECT_EQ(Slurp(path), c.line) << c.file << " level " << c.level;
  }
}

TEST_F(LogWriter, LongMessagesAreWrittenWholeAndLinesAppend) {
  std::string path = Dir() + "long.log";
  std::remove(path.c_str());
  // A single 'y' in a megabyte of 'x' shows up any shifted, repeated or dropped chunk.
  std::string big(1 << 20, 'x');
  big[12345] = 'y';
  QVLib::QVLog::YL_Log(path, 4, "T", big);
  QVLib::QVLog::YL_Log(path, 4, "T", "after");
  std::string head = "[2236][long][05-14 09:03:07.045][T]: ";
  EXPECT_EQ(Slurp(path), head + big + "\r\n" + head + "after\r\n");
}

TEST_F(LogWriter, AFileThatCannotBeOpenedLosesTheLineAndReleasesTheMutex) {
  // The folder does not exist, so the open fails and the line is dropped.
  QVLib::QVLog::YL_Log(Dir() + "missing/dir/x.log", 0, "T", "lost");
  // Another thread must get the mutex at once (this thread's recursion would
  // hide a lock left behind).
  std::string path = Dir() + "after_failure.log";
  std::remove(path.c_str());
  auto done = std::async(std::launch::async, [&] { QVLib::QVLog::YL_Log(path, 4, "T", "ok"); });
  // If the mutex were left locked, the other thread would wait past the ten-second limit.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(Slurp(path).find("[T]: ok\r\n"), std::string::npos);
}

}  // namespace
