#include "platform/runtime_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/named_mutex.h"
#include "platform/profile.h"

namespace qv::platform {
namespace {

std::string TestDir() { return std::string(std::getenv("QV_TEST_TMP")) + "/"; }

// Sets or unsets variables for one test and puts the old values back.
class EnvScope {
 public:
  void Set(const char* name, const char* value) {
    Remember(name);
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  ~EnvScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  void Remember(const char* name) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

unsigned Mode(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// What /run/user/<uid> gives on this machine, if anything.
std::optional<std::string> RunUserDir() {
  std::string base = "/run/user/" + std::to_string(::getuid());
  struct stat st{};
  if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return std::nullopt;
  return base + "/qv/";
}

TEST(RuntimeDir, FollowsTheSessionThenRunUserThenThePrivateCacheNeverTmp) {
  EnvScope env;
  const std::string root = TestDir() + "order-" + std::to_string(::getpid());
  std::filesystem::remove_all(root);  // a repeated run of this test in the same process
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);

  // The session's folder wins.
  env.Set("XDG_RUNTIME_DIR", root.c_str());
  EXPECT_EQ(RuntimeDir(), root + "/qv/");
  EXPECT_EQ(Mode(root + "/qv"), 0700u);

  // Without it: /run/user/<uid> when that is ours, else the user's cache.
  env.Set("XDG_RUNTIME_DIR", nullptr);
  env.Set("XDG_CACHE_HOME", (root + "/cache/deep").c_str());
  std::optional<std::string> run_user = RunUserDir();
  std::string dir = RuntimeDir();
  EXPECT_EQ(dir, run_user.value_or(root + "/cache/deep/qv-runtime/"));
  // Never the old shared, guessable folder of the temporary directory.
  EXPECT_EQ(dir.find("/qv-" + std::to_string(::getuid()) + "/"), std::string::npos);
  EXPECT_NE(dir.rfind("/tmp/qv-", 0), 0u);
  EXPECT_EQ(Mode(dir.substr(0, dir.size() - 1)), 0700u);
  if (!run_user) {
    EXPECT_EQ(Mode(root + "/cache"), 0700u);  // missing cache levels are made private
    // No cache variable: ~/.cache.
    env.Set("XDG_CACHE_HOME", nullptr);
    env.Set("HOME", (root + "/home").c_str());
    ASSERT_EQ(::mkdir((root + "/home").c_str(), 0700), 0);
    EXPECT_EQ(RuntimeDir(), root + "/home/.cache/qv-runtime/");
    EXPECT_EQ(Mode(root + "/home/.cache/qv-runtime"), 0700u);

    // A folder of that name that others may enter is not used.
    ASSERT_EQ(::chmod((root + "/home/.cache/qv-runtime").c_str(), 0755), 0);
    EXPECT_EQ(RuntimeDir(), "");
  }
}

TEST(RuntimeDir, WithoutAUsableFolderProfileWritesFailInsteadOfGoingUnlocked) {
  EnvScope env;
  // Set but unusable: an error, not a reason to use some other folder.
  env.Set("XDG_RUNTIME_DIR", "/proc/no-such-runtime-dir");
  EXPECT_EQ(RuntimeDir(), "");
  NamedMutex mutex;
  EXPECT_NE(mutex.Open("runtime-dir-test"), 0);

  const std::string path = TestDir() + "unlocked.ini";
  ASSERT_TRUE(WriteFileAtomically(path, "[s]\r\nk=1\r\n"));
  EXPECT_FALSE(WriteProfileString(path, "s", "k", "2"));
  EXPECT_EQ(ReadProfileValue(path, "s", "k"), std::optional<std::string>("1"));
}

}  // namespace
}  // namespace qv::platform
