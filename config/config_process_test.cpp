// Settings files written by another process that is killed at any moment:
// they still parse, with the old or the new value whole.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "QVConfig/IConfigManager.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "testing/config/config_test_support.h"

namespace {

using namespace qv::config::testing;

std::string Helper() { return std::string(getenv("QV_TEST_HELPER_DIR")) + "/config_writer_helper"; }

// Starts the writer, lets it write for a moment after its first write, kills
// it, and hands the files to `check`.
template <typename Check>
void KillWhileWriting(const char* mode, const char* probe_section, const char* probe_key, Check check) {
  std::mt19937 random(12345);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(ConfFolder());
    WriteFile(CustomizedPath(), CrLf({"[Keep]", "other=1"}));
    qv::platform::SpawnOptions spawn;
    spawn.argv = {Helper(), mode};
    int64_t pid = qv::platform::Spawn(spawn);
    ASSERT_GT(pid, 0);
    // The first write has landed when the probed key exists.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!qv::platform::ReadProfileValue(CustomizedPath(), probe_section, probe_key)) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the writer never wrote";
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));  // a random moment, not a sync
    qv::platform::TerminateProcess(pid);
    int code = 0;
    ASSERT_EQ(qv::platform::WaitChild(pid, 10000, &code), 1);
    EXPECT_EQ(code, 137);  // killed, not ended by a failed write
    EXPECT_EQ(qv::platform::ReadProfileValue(CustomizedPath(), "Keep", "other"), "1");
    check();
  }
}

TEST_F(ConfigTest, KilledDuringSetStringLeavesOneWholeValue) {
  KillWhileWriting("string", "Kill", "value", [this] {
    auto value = qv::platform::ReadProfileValue(CustomizedPath(), "Kill", "value");
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(*value == std::string(3000, 'a') || *value == std::string(3000, 'b'));
    std::string cached;
    ASSERT_TRUE(Fresh()->GetString("kill", "VALUE", cached));
    EXPECT_EQ(cached, *value);
  });
}

TEST_F(ConfigTest, KilledDuringSaveDspParamLeavesOneWholeList) {
  KillWhileWriting("dsp", "PemoPlayerDspParam", "DspCount", [] {
    auto read = [](const std::string& key) {
      return qv::platform::ReadProfileValue(CustomizedPath(), "PemoPlayerDspParam", key).value_or("?");
    };
    const std::string count = read("DspCount");
    ASSERT_TRUE(count == "3" || count == "7") << count;
    const bool small = count == "3";
    for (int i = 0; i < std::stoi(count); ++i) {
      char key[32];
      std::snprintf(key, sizeof key, "Plugin%02d", i);
      EXPECT_EQ(read(key), (small ? "a" : "b") + std::to_string(i) + ".so");
      EXPECT_EQ(read(std::string(key) + "Enabled"), small ? "1" : "0");
    }
  });
}

}  // namespace
