// Helpers shared by the core tests: running the UI thread's loop with a
// safety stop and reading the core's log files. The recording observer is
// testing/recorder.h.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "QVCore/IMessageManager.h"
#include "QVLib/Dir.h"
#include "QVLog/QVLog.h"
#include "platform/event_loop.h"
#include "testing/recorder.h"
#include "testing/test_util.h"

namespace qv::core::testing {

using qvtest::CountOf;
using qvtest::Delivery;
using qvtest::Recorder;
using qvtest::Who;

inline constexpr int kLoopTimedOut = -99;

// Runs the calling thread's loop until a Quit, or at most `limit_ms`.
inline int RunUiLoop(uint32_t limit_ms = 20000) {
  auto guard = platform::EventTarget::Create();
  platform::EventLoop& loop = guard->Loop();
  guard->SetTimer(1, limit_ms, true, [&loop](uint32_t) { loop.Quit(kLoopTimedOut); });
  return loop.Run();
}

// The UI thread's loop, for any thread. The first call has to come from the
// UI thread (the test's main thread); LoggedTest::SetUp makes it.
inline platform::EventLoop& UiLoop() {
  static std::shared_ptr<platform::EventLoop> ui = platform::EventLoop::ForCurrentThread();
  return *ui;
}

inline std::string LogPath(const std::string& file) { return QVLib::Dir::GetQVPath(QVLib::Dir::PATH_LOG) + file; }

inline std::string ReadLog(const std::string& file = "QVCore.txt") { return qvtest::Slurp(LogPath(file)); }

inline void ClearLogs() {
  std::error_code ec;
  std::filesystem::remove(LogPath("QVCore.txt"), ec);
  std::filesystem::remove(LogPath("QVModuleNote.txt"), ec);
}

// Every level enabled and fresh log files for each test.
class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UiLoop().IsOwnerThread());
    ResetLogLevel(0);
    ClearLogs();
    bus_ = AfxGetMessageManager();
    ASSERT_NE(bus_, nullptr);
  }
  void TearDown() override {
    bus_->SetUIDestroyed(false);
    ResetLogLevel(4);
  }
  IMessageManager* bus_ = nullptr;
};

}  // namespace qv::core::testing
