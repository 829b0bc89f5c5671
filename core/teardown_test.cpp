#include <filesystem>

#include "testing/core/core_test_util.h"
#include "platform/process.h"

namespace qv::core::testing {
namespace {

TEST(CoreTeardown, UnloadReleasesEveryRegistrationAndDropsPendingPosts) {
  ClearLogs();
  platform::SpawnOptions options;
  options.argv = {(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "core_teardown_helper").string()};
  const int64_t pid = platform::Spawn(options);
  ASSERT_GT(pid, 0);
  int exit_code = -1;
  ASSERT_EQ(platform::WaitChild(pid, 30000, &exit_code), 1);
  EXPECT_EQ(exit_code, 0);
  const std::string log = ReadLog();
  EXPECT_EQ(CountOf(log, "Delete Message_Observer : "), 3u);
  EXPECT_EQ(CountOf(log, "Post Notified Msg: teardown.one, Method: 1"), 1u);
  EXPECT_EQ(CountOf(log, "Before Notified Msg: teardown.one"), 0u);  // neither post was delivered
}

}  // namespace
}  // namespace qv::core::testing
