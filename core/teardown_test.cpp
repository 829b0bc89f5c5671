#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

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

TEST(CoreTeardown, DelayedPostsOfAModuleThatIsReallyUnloadedAreDroppedBeforeIt) {
  // The module posts, at init, a delayed notification carrying a value of a
  // type of its own. If the record waited for the core library's unload, its
  // destruction would run code of a module no longer mapped (SIGSEGV at exit).
  const std::filesystem::path bin = getenv("QV_TEST_BIN_DIR");
  const std::filesystem::path app = std::filesystem::path(getenv("QV_TEST_TMP")) / "late-app";
  std::filesystem::create_directories(app);
  std::filesystem::copy_file(bin / "qvtestmod_late.so", app / "qvtestmod_late.so",
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream(app / "Module.xml") << R"(<m><x name="qvtestmod_late.so"/></m>)";
  const std::string out = (std::filesystem::path(getenv("QV_TEST_TMP")) / "late.out").string();
  std::ofstream(out).close();
  platform::SpawnOptions options;
  options.argv = {"/usr/bin/env", "QV_APP_DIR=" + app.string(),
                  (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "core_teardown_helper").string(),
                  "modules", (app / "qvtestmod_late.so").string()};
  FILE* sink = std::fopen(out.c_str(), "w");
  ASSERT_NE(sink, nullptr);
  options.std_out = fileno(sink);
  const int64_t pid = platform::Spawn(options);
  std::fclose(sink);
  ASSERT_GT(pid, 0);
  int exit_code = -1;
  ASSERT_EQ(platform::WaitChild(pid, 30000, &exit_code), 1);
  std::ifstream in(out);
  const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(printed, "unmapped\n") << "the test needs a module that really goes";
  EXPECT_EQ(exit_code, 0);
}

}  // namespace
}  // namespace qv::core::testing
