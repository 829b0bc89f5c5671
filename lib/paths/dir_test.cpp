#include "QVLib/Dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace QVLib::Dir {
namespace {

namespace fs = std::filesystem;

std::string EnvDir(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) + "/" : std::string();
}

bool Exists(const std::string& p) { return fs::exists(fs::path(p)); }

TEST(GetQVPath, ResolvesEveryNumberAndCreatesWhatItShould) {
  const std::string appdata = EnvDir("QV_COMMON_APPDATA");
  const std::string app = EnvDir("QV_APP_DIR");
  const std::string tmp = EnvDir("TMPDIR");
  const std::string desktop = EnvDir("XDG_DESKTOP_DIR");
  ASSERT_FALSE(appdata.empty());
  ASSERT_FALSE(app.empty());
  const std::string root = appdata + "qelvanday/QVRili/";
  struct Case {
    int type;
    std::string expected;
    bool created;  // the directory exists after resolution
  };
  const Case cases[] = {
      {0, appdata, true},
      {1, "/etc/", true},
      {2, "/usr/lib/", true},
      {3, "/opt/", true},
      {4, desktop, true},
      {5, tmp + "/", false},
      {100, app, false},
      {101, root, true},
      {102, app + "bin/", true},
      {103, app + "Skin/", true},
      {104, root + "Conf/Default/", false},
      {106, root + "Log/", false},
      {107, root + "Res/", true},
      {108, root + "Update/", true},
      {111, root + "ModuleData/", true},
      {112, root + "Conf/Default/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    for (int round = 0; round < 2; ++round) {  // the second answer comes from the cache
      std::string out = "unchanged";
      ASSERT_EQ(GetQVPath(static_cast<Path_Type>(c.type), out), 1);
      EXPECT_EQ(out, c.expected);
      EXPECT_EQ(GetQVPath(static_cast<Path_Type>(c.type)), c.expected);
    }
    if (c.created) {
      EXPECT_TRUE(fs::is_directory(c.expected));
    }
    if (c.type == 104 || c.type == 106 || c.type == 112) {
      EXPECT_FALSE(Exists(c.expected)) << "only the data root is created";
      EXPECT_TRUE(fs::is_directory(root));
    }
  }
  EXPECT_EQ(GetQVPath(PATH_CONF_DEFAULT), GetQVPath(PATH_CONF));
  const std::string temp = GetQVPath(PATH_TEMP);
  EXPECT_EQ(temp.substr(temp.size() - 2), "//");
  EXPECT_EQ(GetCurrentPath(), app);
}

TEST(GetQVPath, UnresolvableNumbersFailForGoodAndLeaveTheOutputAlone) {
  for (int type : {105, 109, 110, 7, -1, 99, 113, 1000}) {
    SCOPED_TRACE(type);
    for (int round = 0; round < 2; ++round) {
      std::string out = "unchanged";
      EXPECT_EQ(GetQVPath(static_cast<Path_Type>(type), out), 0);
      EXPECT_EQ(out, "unchanged");
      EXPECT_EQ(GetQVPath(static_cast<Path_Type>(type)), "");
    }
  }
}

TEST(GetQVPath, ResultsAreKeptEvenWhenTheFolderIsDeletedLater) {
  const std::string update = GetQVPath(PATH_UPDATE);
  ASSERT_FALSE(update.empty());
  fs::remove_all(update);
  EXPECT_EQ(GetQVPath(PATH_UPDATE), update);
  EXPECT_FALSE(Exists(update)) << "a cached path is not created again";
}

}  // namespace
}  // namespace QVLib::Dir
