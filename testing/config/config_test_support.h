// Support for the configuration tests: the configuration folder of the
// test's data root, writing its two files, and a fresh manager per test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "QVConfig/IConfigManager.h"
#include "QVCore/IMessageManager.h"
#include "QVLib/Dir.h"
#include "platform/event_loop.h"

namespace qv::config::testing {

inline std::string ConfFolder() { return QVLib::Dir::GetQVPath(QVLib::Dir::PATH_CONF); }
inline std::string DefaultsPath() { return ConfFolder() + "config.ini"; }
inline std::string CustomizedPath() { return ConfFolder() + "customized.ini"; }

inline void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines joined with CR LF, as the files are written on disk.
inline std::string CrLf(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text.append(line).append("\r\n");
  return text;
}

// Runs the calling thread's loop until `done()` or `limit_ms`; true when done.
template <typename Done>
bool RunLoopUntil(Done done, uint32_t limit_ms = 10000) {
  auto target = platform::EventTarget::Create();
  platform::EventLoop& loop = target->Loop();
  bool timed_out = false;
  target->SetTimer(1, limit_ms, true, [&](uint32_t) {
    timed_out = true;
    loop.Quit(0);
  });
  target->SetTimer(2, 1, false, [&](uint32_t) {
    if (done()) loop.Quit(0);
  });
  if (!done()) loop.Run();
  return !timed_out || done();
}

// A fresh configuration folder and no manager at the start of each test; the
// main thread is the UI thread.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(AfxGetMessageManager(), nullptr);
    std::filesystem::remove_all(ConfFolder());
  }
  void TearDown() override {
    AfxReleaseConfigManager();
    std::filesystem::remove_all(ConfFolder());
  }
  // The manager over the files as they are now.
  IConfigManager* Fresh() {
    AfxReleaseConfigManager();
    return AfxGetConfigManager();
  }
};

}  // namespace qv::config::testing
