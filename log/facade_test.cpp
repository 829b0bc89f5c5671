// The log facade in one process, without a configuration library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "QVLib/Dir.h"
#include "QVLog/QVLog.h"
#include "log/log_state.h"
#include "platform/profile.h"
#include "testing/test_util.h"

namespace {

std::string LogDir() { return qvlog::LogDirectory(); }

using qvtest::Slurp;

std::string KidIni() { return QVLib::Dir::GetCurrentPath() + "kid.ini"; }

TEST(LogFacade, ThresholdGatesLinesBeforeAndAfterLogInit) {
  // Built at load: threshold 4, sampling 20/12, an identifier and OS number.
  EXPECT_EQ(qvlog::State().threshold.load(), 4);
  EXPECT_EQ(qvlog::State().mode_base, 20);
  EXPECT_EQ(qvlog::State().send_value, 12);
  EXPECT_EQ(qvlog::State().machine_id.size(), 32u);
  EXPECT_GE(qvlog::State().os_number, 30);
  ASSERT_FALSE(LogDir().empty());
  EXPECT_EQ(LogDir(), QVLib::Dir::GetQVPath(QVLib::Dir::PATH_LOG));  // and the folder exists now

  std::string file = LogDir() + "gate.txt";
  std::remove(file.c_str());
  YL_Log("gate.txt", 3, "T", "fatal before init");
  // Below the threshold nothing is formatted: a bad argument is never read.
  YL_Log("gate.txt", 0, "T", "%s", reinterpret_cast<const char*>(16));
  EXPECT_EQ(Slurp(file), "");
  YL_Log("gate.txt", 4, "T", "activity %d", 4);
  EXPECT_NE(Slurp(file).find("[T]: activity 4\r\n"), std::string::npos);

  std::remove(KidIni().c_str());
  LogInit("src");
  EXPECT_EQ(qvlog::State().source, "src");
  EXPECT_EQ(qvlog::State().threshold.load(), 4);  // no configuration: defaults stay
  EXPECT_EQ(qvlog::State().config, nullptr);

  ResetLogLevel(2);
  std::remove(file.c_str());
  for (int level = 0; level <= 4; ++level) YL_Log("gate.txt", level, "T", "level %d", level);
  YL_Log("", 4, "T", "no file name");
  std::string text = Slurp(file);
  EXPECT_EQ(text.find("level 1"), std::string::npos);
  EXPECT_NE(text.find("WARNING [][gate]"), std::string::npos);
  EXPECT_NE(text.find("level 3"), std::string::npos);
  EXPECT_NE(text.find("level 4"), std::string::npos);
  ResetLogLevel(4);
}

TEST(LogFacade, LogInitWithoutConfigurationRestoresTheDefaults) {
  // Whatever was set before, LogInit without a configuration library leaves
  // the defaults of a fresh start, as it would after reading empty settings.
  qvlog::LogState& s = qvlog::State();
  ResetLogLevel(0);
  s.user_log = true;
  s.mode_base = 7;
  s.send_value = 3;
  s.rates["old"] = qvlog::RateEntry{};
  LogInit("again");
  EXPECT_EQ(s.threshold.load(), 4);
  EXPECT_FALSE(s.user_log);
  EXPECT_EQ(s.mode_base, 20);
  EXPECT_EQ(s.send_value, 12);
  EXPECT_TRUE(s.rates.empty());
  const std::string file = LogDir() + "after_init.txt";
  std::remove(file.c_str());
  YL_Log("after_init.txt", 3, "T", "fatal");
  EXPECT_EQ(Slurp(file), "");
}

TEST(LogFacade, MessagesOfAnyLengthAreWrittenWhole) {
  ResetLogLevel(0);
  std::string file = LogDir() + "big.txt";
  std::remove(file.c_str());
  std::string big(1 << 20, 'q');
  YL_Log("big.txt", 1, "T", "<%s|%d>", big.c_str(), 7);
  std::string text = Slurp(file);
  EXPECT_NE(text.find("<" + big + "|7>\r\n"), std::string::npos);
  EXPECT_EQ(text.size(), text.find("]: <") + 4 + big.size() + 3 + 2);
  ResetLogLevel(4);
}

TEST(LogFacade, InstallationKeyIsKeptInKidIni) {
  std::remove(KidIni().c_str());
  LogInit("a");
  std::string key = qvlog::State().install_key;
  EXPECT_FALSE(key.empty());
  EXPECT_EQ(qv::platform::ReadProfileValue(KidIni(), "Data", "RandomNumber"), std::optional<std::string>(key));
  LogInit("b");
  EXPECT_EQ(qvlog::State().install_key, key);  // read back, not drawn again

  struct Case {
    std::string file;
    std::string kept;  // the key read from the file; empty: a new one is drawn
  } cases[] = {
      {"[Data]\r\nRandomNumber=12345\r\n", "12345"},
      {"[data]\nrandomnumber = 777\n", "777"},
      {"[Data]\nRandomNumber=\n", ""},  // empty counts as missing
      {std::string("garbage\0\xff[Data]\nRandomNumber=9", 30), ""},  // binary bytes, no section
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::ofstream(KidIni(), std::ios::binary | std::ios::trunc) << c.file;
    LogInit("c");
    std::string now = qvlog::State().install_key;
    EXPECT_FALSE(now.empty());
    EXPECT_EQ(qv::platform::ReadProfileValue(KidIni(), "Data", "RandomNumber"), std::optional<std::string>(now));
    if (!c.kept.empty()) {
      EXPECT_EQ(now, c.kept);
    } else {
      for (const char* old : {"12345", "777", "9"}) EXPECT_NE(now, old);
    }
  }
}

TEST(LogFacade, ActivityLogIsTrimmedAboveThreeMillionBytes) {
  std::string path = LogDir() + "act.log";
  auto make = [&](size_t size, bool with_newlines) {
    std::string text;
    text.reserve(size);
    int n = 0;
    while (text.size() < size) {
      text += "line " + std::to_string(n++) + " of the activity log";
      text += with_newlines ? "\r\n" : "..";
    }
    text.resize(size);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return text;
  };

  std::string exact = make(3072000, true);
  LogInit("t");
  EXPECT_EQ(Slurp(path), exact);  // not above the limit: untouched

  std::string over = make(3072001, true);
  LogInit("t");
  std::string cut = Slurp(path);
  EXPECT_LE(cut.size(), 2867200u);
  EXPECT_GT(cut.size(), 2867200u - 64);
  EXPECT_EQ(cut.substr(0, 2), "\r\n");  // starts at a line break
  EXPECT_EQ(over.substr(over.size() - (cut.size() - 2)), cut.substr(2));  // the end, unchanged

  // A cut that falls between CR and LF: the tail starts with that LF.
  {
    std::string text(3072001 - 2867200 - 1, 'a');
    text += "\r\n";
    while (text.size() < 3072001) text += "next line of the log\r\n";
    text.resize(3072001);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    LogInit("t");
    std::string kept = Slurp(path);
    EXPECT_LE(kept.size(), 2867200u);
    EXPECT_EQ(kept.substr(0, 2), "\r\n");
  }

  make(3500000, false);
  LogInit("t");
  EXPECT_EQ(Slurp(path), "");  // no line break in the tail: nothing kept
  std::remove(path.c_str());
}

TEST(LogFacade, SetUidReplacesTheValue) {
  LogSetUID("u-1");
  LogSetUID("u-2");
  EXPECT_EQ(qvlog::State().uid, "u-2");
}

}  // namespace
