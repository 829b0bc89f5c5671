// Helpers shared by the core tests: running the UI thread's loop with a
// safety stop, reading the core's log files, and an observer that records.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QVCore/IMessageManager.h"
#include "QVLib/Dir.h"
#include "QVLog/QVLog.h"
#include "platform/event_loop.h"

namespace qv::core::testing {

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

inline std::string ReadLog(const std::string& file = "QVCore.txt") {
  std::ifstream in(LogPath(file), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void ClearLogs() {
  std::error_code ec;
  std::filesystem::remove(LogPath("QVCore.txt"), ec);
  std::filesystem::remove(LogPath("QVModuleNote.txt"), ec);
}

inline size_t CountOf(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
  return n;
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

// Records each call: who was called, the method and the first argument as text.
struct Call {
  std::string who;
  int method;
  std::string first_arg;
  std::thread::id thread;
};

class Recorder : public IMessageObserver {
 public:
  Recorder(std::string who, std::vector<Call>* calls, std::function<void()> also = nullptr)
      : who_(std::move(who)), calls_(calls), also_(std::move(also)) {}
  int OnNotify(int method, QVLib::MessageArgs* args) override {
    std::string first = (args != nullptr && !args->empty()) ? (*args)[0].ToString() : "";
    calls_->push_back({who_, method, first, std::this_thread::get_id()});
    if (also_) also_();
    return 0;
  }

 private:
  std::string who_;
  std::vector<Call>* calls_;
  std::function<void()> also_;
};

inline std::vector<std::string> Who(const std::vector<Call>& calls) {
  std::vector<std::string> names;
  for (const Call& c : calls) names.push_back(c.who);
  return names;
}

}  // namespace qv::core::testing
