// LogInit with the real libQVConfig.so in the program directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "QVConfig/IConfigManager.h"
#include "QVLib/Dir.h"
#include "QVLog/QVLog.h"
#include "log/log_state.h"

namespace {

void Configure(const std::string& lines) {
  std::string folder = QVLib::Dir::GetQVPath(QVLib::Dir::PATH_CONF);
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "customized.ini", std::ios::binary | std::ios::trunc) << "[LogMsg]\r\n" << lines;
}

TEST(LogFacadeWithRealConfiguration, SettingsAreReadAgainAfterTheManagerWasReleased) {
  Configure("realloglevel=Debug\r\nModeBase=7\r\n");
  LogInit("real");
  ASSERT_NE(qvlog::State().config, nullptr);
  EXPECT_EQ(qvlog::State().threshold.load(), 0);
  EXPECT_EQ(qvlog::State().mode_base, 7);

  // The host releases the manager; the next LogInit must not use the old one.
  AfxReleaseConfigManager();
  Configure("realloglevel=notice\r\n");
  LogInit("real");
  EXPECT_EQ(qvlog::State().threshold.load(), 1);
  EXPECT_EQ(qvlog::State().config, AfxGetConfigManager());
  AfxReleaseConfigManager();
  ResetLogLevel(4);
}

}  // namespace
