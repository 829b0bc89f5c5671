// LogInit with a configuration library in the program directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "QVLib/Dir.h"
#include "QVLog/QVLog.h"
#include "log/log_state.h"

namespace {

// Truncates the file each time, so keys from an earlier case vanish; the "[LogMsg]" header matches
// the section ReadSettings reads.
void Configure(const std::string& log_msg_lines) {
  std::ofstream(QVLib::Dir::GetCurrentPath() + "fakeconfig.ini", std::ios::trunc) << "[LogMsg]\n" << log_msg_lines;
}

TEST(LogFacadeWithConfiguration, RealLogLevelSetsTheThreshold) {
  struct Case {
    std::string setting;
    int threshold;
  } cases[] = {
      {"realloglevel=DEBUG\n", 0},
      {"realloglevel=debug\n", 0},
      {"realloglevel=Notice\n", 1},
      {"realloglevel=warning\n", 4},
      {"realloglevel=\n", 4},
      {"", 4},
  };
  // ResetLogLevel(2) first: 2 is none of the expected values, so a threshold LogInit failed to set
  // shows up.
  for (const Case& c : cases) {
    ResetLogLevel(2);
    Configure(c.setting);
    LogInit("cfg");
    // Without a manager LogInit falls back to threshold 4, which would pass the last three cases
    // by accident.
    ASSERT_NE(qvlog::State().config, nullptr);
    EXPECT_EQ(qvlog::State().threshold.load(), c.threshold) << c.setting;
  }

  // With threshold 0, a level-0 line passes the gate and is expected to carry the DEBUG label.
  Configure("realloglevel=debug\n");
  LogInit("cfg");
  std::string file = qvlog::LogDirectory() + "cfg.txt";
  std::remove(file.c_str());
  YL_Log("cfg.txt", 0, "T", "debug line");
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find("DEBUG   [][cfg]"), std::string::npos) << line;
}

TEST(LogFacadeWithConfiguration, ReportingSettingsAreRead) {
  // MsgNum=2 reads indices 0 and 1; entry 1 names only "close", so it gets the defaults 86400 and
  // 1.
  Configure(
      "MsgNum=2\nMsgName0=open\nMsgInterval0=0\nMsgDailyTimes0=2\nMsgSvr0=svr\n"
      "MsgName1=close\nuserlog=1\nModeBase=7\nSendValue=3\n");
  LogInit("cfg");
  const qvlog::LogState& s = qvlog::State();
  ASSERT_EQ(s.rates.size(), 2u);
  EXPECT_EQ(s.rates.at("open").interval, 0u);
  EXPECT_EQ(s.rates.at("open").daily_times, 2u);
  EXPECT_EQ(s.rates.at("open").server, "svr");
  EXPECT_EQ(s.rates.at("close").interval, 86400u);  // defaults
  EXPECT_EQ(s.rates.at("close").daily_times, 1u);
  EXPECT_TRUE(s.user_log);
  EXPECT_EQ(s.mode_base, 7);
  EXPECT_EQ(s.send_value, 3);

  // No MsgNum means count 0, so rates are cleared.
  Configure("userlog=0\n");  // sampling keys absent: the current values stay
  LogInit("cfg");
  EXPECT_TRUE(s.rates.empty());
  EXPECT_FALSE(s.user_log);
  EXPECT_EQ(s.mode_base, 7);
  EXPECT_EQ(s.send_value, 3);
}

}  // namespace
